// The serial line transport: bytes on the held serial port. A reply's read
// ends when its bytes are in, 100 ms after the last byte, or N + 100 ms
// after it began for N bytes expected (the reply time-out in place of the
// latter when one is set). What is queued before a request is thrown away.
#include "core/master_state.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

constexpr std::uint64_t kConstantMs = 100;  // added once to the bytes expected

bool held() { return master.PortHandle != platform::kNoHandle; }

bool serial_ready() { return true; }  // a missing port shows as a missing reply

Reason serial_send(std::span<const std::uint8_t> frame) {
  if (!held()) return Reason::NoLink;
  platform::serial_write(master.PortHandle, frame.data(), frame.size());
  return Reason::Ok;
}

ReplyWait serial_begin_wait(std::size_t expected) {
  const std::uint64_t limit = master.ReplyTimeoutMs != 0 ? master.ReplyTimeoutMs : expected + kConstantMs;
  return {platform::now_ms() + limit};
}

Received serial_receive(std::span<std::uint8_t> buf, ReplyWait &w, bool) {
  if (!held()) return {0, Rx::NoLink};
  const std::size_t got =
      platform::serial_read_until(master.PortHandle, buf.data(), buf.size(), w.deadline_ms, &w.last_byte_ms);
  return {got, got == buf.size() ? Rx::Ok : Rx::Timeout};
}

void serial_discard() {
  if (held()) platform::serial_discard_input(master.PortHandle);
}

void serial_drop() {}  // a line has no stream to lose

}  // namespace

constinit const Transport serial_line{serial_ready, serial_send,    serial_begin_wait, serial_receive,
                                      serial_discard, serial_drop, 0,          Bounds::Silence};

}  // namespace qvx::links

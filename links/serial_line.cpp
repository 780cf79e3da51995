// The serial line transport: bytes on the held serial port. A reply's read
// ends when its bytes are in, 100 ms after the last byte, or N + 100 ms
// after it began for N bytes expected (the reply time-out in place of the
// latter when one is set). What is queued before a request is thrown away.
// A read sleeps while its bytes are still on the wire and takes in all that
// has come in one call; what goes beyond the piece asked for is handed on
// to the next piece.
#include "links/serial_line.hpp"

#include "core/master_state.hpp"
#include "links/inbox.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

constexpr std::uint64_t kConstantMs = 100;  // added once to the bytes expected
// No RTU frame is longer: a receive that asks for more waits for the line
// to fall silent, and there is no end of a frame to sleep towards.
constexpr std::size_t kMaxFrame = 256;

struct Line {
  Inbox inbox;
  platform::LinePace pace;
};
constinit Line line{};

bool held() { return master.PortHandle != platform::kNoHandle; }

bool serial_ready() { return true; }  // a missing port shows as a missing reply

Reason serial_send(std::span<const std::uint8_t> frame) {
  if (!held()) return Reason::NoLink;
  platform::serial_write(master.PortHandle, frame.data(), frame.size());
  // The reply can only begin once the request has left. Many devices answer
  // at once instead of after 3.5 silent characters, so no silence is
  // counted: a read that slept past the reply's end would add to its time.
  line.pace.flow_us = platform::now_us() + frame.size() * line.pace.char_us;
  line.pace.expect = 0;
  return Reason::Ok;
}

ReplyWait serial_begin_wait(std::size_t expected) {
  // A reply of a known length: its first receive (the head, which says
  // how long the frame is) sleeps until all of it can be in. One asked for
  // as the longest frame is one only its own bytes measure (a device's
  // identification): sleeping towards that length would only delay it.
  line.pace.expect = expected < kMaxFrame ? static_cast<std::uint32_t>(expected) : 0;
  const std::uint64_t limit = master.ReplyTimeoutMs != 0 ? master.ReplyTimeoutMs : expected + kConstantMs;
  return {platform::now_ms() + limit};
}

Received serial_receive(std::span<std::uint8_t> buf, ReplyWait &w, bool) {
  if (!held()) return {0, Rx::NoLink};
  std::size_t got = line.inbox.take(buf);
  if (got < buf.size()) {
    platform::LinePace unpaced{};
    const std::span<std::uint8_t> room = line.inbox.room();
    const std::size_t n = platform::serial_read_paced(master.PortHandle, room.data(), room.size(), buf.size() - got,
                                                      w.deadline_ms, &w.last_byte_ms,
                                                      buf.size() <= kMaxFrame ? line.pace : unpaced);
    line.inbox.filled(n);
    got += line.inbox.take(buf.subspan(got));
  }
  return {got, got == buf.size() ? Rx::Ok : Rx::Timeout};
}

void serial_discard() {
  line.inbox.clear();
  if (held()) platform::serial_discard_input(master.PortHandle);
}

void serial_drop() {}  // a line has no stream to lose

}  // namespace

void set_line_rate(std::uint32_t baudrate) {
  line.inbox.clear();
  // Ten bits a character: start, eight data bits, stop.
  line.pace = {baudrate == 0 ? 0 : static_cast<std::uint32_t>((10'000'000ull + baudrate - 1) / baudrate), 0};
}

constinit const Transport serial_line{serial_ready, serial_send,    serial_begin_wait, serial_receive,
                                      serial_discard, serial_drop, 0,          Bounds::Silence};

}  // namespace qvx::links

// The serial line transport: bytes on the held serial port. Reads end by
// count or by the port's fixed time-outs; nothing ever flushes the queues.
#include "core/master_state.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

bool serial_ready() { return true; }  // a missing port shows as a missing reply

bool serial_send(std::span<const std::uint8_t> frame) {
  platform::serial_write(master.PortHandle, frame.data(), frame.size());
  return true;
}

Received serial_receive(std::span<std::uint8_t> buf, std::uint32_t, bool) {
  const std::size_t got = platform::serial_read(master.PortHandle, buf.data(), buf.size());
  return {got, got == buf.size() ? Rx::Ok : Rx::Timeout};
}

void serial_drop() {}  // a line has no stream to lose

}  // namespace

constinit const Transport serial_line{serial_ready, serial_send, serial_receive, serial_drop, 0};

}  // namespace qvx::links

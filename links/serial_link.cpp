// The serial line link: RTU frames on a serial port. Reads end by count or
// by the port's time-outs; nothing ever flushes the queues.
#include "links/serial_link.hpp"

#include "core/envelope.hpp"
#include "core/master_state.hpp"
#include "core/register_image.hpp"
#include "links/link.hpp"
#include "links/port_name.hpp"
#include "links/rtu_reply.hpp"
#include "transactions/pdu.hpp"

namespace qvx::links {
namespace {

std::uint16_t take_port(platform::DevHandle h) {
  if (h == platform::kNoHandle) return 0;
  master.PortHandle = h;
  master.IsSerialUse = true;
  master.IsUsbUse = false;
  master.CodeMBReadCmd = 3;
  master.mbstate = 0;
  return 1;
}

bool serial_ready() { return true; }  // a missing port shows as a missing reply

bool serial_read_fits(const ReadRequest &r) {
  return std::size_t{r.count} * 2 + 5 <= kReplyArea && image_fits(r.start, r.count);
}

bool serial_read_send(const ReadRequest &r) {
  std::uint8_t pdu[kReadPduSize];
  build_read_pdu(pdu, r.fc, r.start, r.count);
  std::uint8_t frame[kReadPduSize + 3];
  const std::size_t n = build_rtu_request(frame, r.unit, pdu);
  platform::serial_write(master.PortHandle, frame, n);
  return true;
}

CollectResult serial_read_collect(const ReadRequest &r, std::span<std::uint8_t, kReplyArea> area) {
  const std::size_t n = platform::serial_read(master.PortHandle, area.data(), std::size_t{r.count} * 2 + 5);
  return rtu_judge_read(area.first(n), r.fc);
}

std::uint16_t serial_write(const WriteRequest &w) {
  std::uint8_t frame[6 + 2 * kMaxWriteRegs + 3];
  const std::size_t n = build_rtu_request(frame, w.unit, w.pdu);
  platform::serial_write(master.PortHandle, frame, n);
  // Asks for more than any reply holds: the read ends on the time-outs.
  std::uint8_t reply[1024] = {};
  const std::size_t got = platform::serial_read(master.PortHandle, reply, sizeof reply);
  return rtu_judge_write(std::span<const std::uint8_t>(reply, got), w.pdu[0]);
}

}  // namespace

std::uint16_t connect_port(std::uint16_t nport, std::uint32_t baudrate) {
  char name[kPortNameSize];
  format_port_name(nport, name);
  release_port();
  return take_port(platform::serial_open_port(nport, name, baudrate));
}

std::uint16_t connect_port_path(const char *path, std::uint32_t baudrate) {
  // No path at all is refused like ConnectIP's non-address text: at once,
  // with nothing changed. A path that fails to open has let go of the held
  // port, as every connect does.
  if (path == nullptr || *path == '\0') return 0;
  release_port();
  return take_port(platform::serial_open_path(path, baudrate));
}

const Link serial_link{serial_ready, serial_read_fits, serial_read_send, serial_read_collect,
                       serial_write, kMaxWriteRegs};

}  // namespace qvx::links

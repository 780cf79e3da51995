#include "core/master_state.hpp"
#include "core/report.hpp"
#include "links/connect.hpp"
#include "links/port_name.hpp"
#include "links/serial_line.hpp"

namespace qvx::links {
namespace {

// What was queued on the line before the port was opened is no reply to
// anything this connection sends.
std::uint16_t take_port(MasterState &m, platform::DevHandle h, std::uint32_t baudrate) {
  if (h == platform::kNoHandle) {
    finish(m, Reason::NotFound);
    return 0;
  }
  m.PortHandle = h;
  forget_connection(m);
  set_line_rate(m, baudrate);
  platform::serial_discard_input(h);
  begin_link(m, LinkKind::Serial);
  return 1;
}

}  // namespace

std::uint16_t connect_port(MasterState &m, std::uint16_t nport, std::uint32_t baudrate) {
  char name[kPortNameSize];
  format_port_name(nport, name);
  release_port(m);
  return take_port(m, platform::serial_open_port(nport, name, baudrate), baudrate);
}

std::uint16_t connect_port_path(MasterState &m, const char *path, std::uint32_t baudrate) {
  // No path at all is refused like ConnectIP's non-address text: at once,
  // with nothing changed. A path that fails to open has let go of the held
  // port, as every connect does.
  if (path == nullptr || *path == '\0') {
    finish(m, Reason::Refused);
    return 0;
  }
  release_port(m);
  return take_port(m, platform::serial_open_path(path, baudrate), baudrate);
}

}  // namespace qvx::links

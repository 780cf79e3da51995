#include "core/master_state.hpp"
#include "core/report.hpp"
#include "links/connect.hpp"
#include "links/port_name.hpp"
#include "links/serial_line.hpp"

namespace qvx::links {
namespace {

// A port the connect could not open or set up: the system's reason kept.
std::uint16_t not_opened(MasterState &m, std::int32_t os_error) {
  if (os_error != 0) os_failed(m, os_error);
  finish(m, Reason::NotFound);
  return 0;
}

// What was queued on the line before the port was opened is no reply to
// anything this connection sends. The driver's RS-485 mode, when one is
// asked for, is part of the set-up: a port that has none is not taken.
std::uint16_t take_port(MasterState &m, platform::DevHandle h, std::int32_t os_error, std::uint32_t baudrate,
                        LinkKind kind) {
  if (h == platform::kNoHandle) return not_opened(m, os_error);
  if (const std::int32_t e = platform::serial_set_rs485(h, m.LineSet.rs485); e != 0) {
    platform::dev_close(h);
    return not_opened(m, e);
  }
  m.PortHandle = h;
  forget_connection(m);
  set_line_rate(m, baudrate);
  platform::serial_discard_input(h);
  begin_link(m, kind);
  return 1;
}

std::uint16_t open_path(MasterState &m, const char *path, std::uint32_t baudrate, LinkKind kind) {
  // No path at all is refused like ConnectIP's non-address text: at once,
  // with nothing changed. A path that fails to open has let go of the held
  // port, as every connect does.
  if (path == nullptr || *path == '\0') {
    finish(m, Reason::Refused);
    return 0;
  }
  release_port(m);
  std::int32_t e = 0;
  const platform::DevHandle h = platform::serial_open_path(path, baudrate, m.LineSet.format, &e);
  return take_port(m, h, e, baudrate, kind);
}

}  // namespace

std::uint16_t connect_port(MasterState &m, std::uint16_t nport, std::uint32_t baudrate) {
  char name[kPortNameSize];
  format_port_name(nport, name);
  release_port(m);
  std::int32_t e = 0;
  const platform::DevHandle h = platform::serial_open_port(nport, name, baudrate, m.LineSet.format, &e);
  return take_port(m, h, e, baudrate, LinkKind::Serial);
}

std::uint16_t connect_port_path(MasterState &m, const char *path, std::uint32_t baudrate) {
  return open_path(m, path, baudrate, LinkKind::Serial);
}

std::uint16_t connect_ascii_path(MasterState &m, const char *path, std::uint32_t baudrate) {
  return open_path(m, path, baudrate, LinkKind::AsciiSerial);
}

}  // namespace qvx::links

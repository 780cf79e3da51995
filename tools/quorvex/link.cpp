#include "link.hpp"

namespace qvx::cli {
namespace {

// The serial and USB connects are detected rather than assumed, so the
// poller builds against a library that lacks one of those links and says so
// at run time.
template <class Q>
Connect by_port(Q &q, std::uint16_t n, std::uint32_t baud) {
  if constexpr (requires { q.ConnectPort(n, baud); }) return q.ConnectPort(n, baud) == 1 ? Connect::Connected : Connect::Failed;
  else return Connect::NotInBuild;
}

template <class Q>
Connect by_path(Q &q, const char *path, std::uint32_t baud) {
  if constexpr (requires { q.ConnectPortPath(path, baud); })
    return q.ConnectPortPath(path, baud) == 1 ? Connect::Connected : Connect::Failed;
  else return Connect::NotInBuild;
}

template <class Q>
Connect usb(Q &q) {
  if constexpr (requires { q.ConnectUSB(); }) return q.ConnectUSB() == 1 ? Connect::Connected : Connect::Failed;
  else return Connect::NotInBuild;
}

}  // namespace

Connect connect_link(QuorvexNET::Quorvex &q, const Options &o) {
  switch (o.mode) {
    case Mode::Tcp: return q.ConnectIP(o.target.c_str(), o.tcp_port) == 1 ? Connect::Connected : Connect::Failed;
    case Mode::Rtu:
      return o.com_port != 0 ? by_port(q, o.com_port, o.baud) : by_path(q, o.target.c_str(), o.baud);
    case Mode::Usb: return usb(q);
  }
  return Connect::Failed;
}

std::string describe_link(const Options &o) {
  switch (o.mode) {
    case Mode::Tcp: return "Modbus TCP " + o.target + ":" + std::to_string(o.tcp_port);
    case Mode::Rtu: return "Modbus RTU " + o.target + " at " + std::to_string(o.baud) + " baud 8N1";
    case Mode::Usb: return "USB HID device";
  }
  return {};
}

}  // namespace qvx::cli

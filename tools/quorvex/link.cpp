#include "link.hpp"

#include "resolve.hpp"

namespace qvx::cli {

LinkOpen open_link(QuorvexNET::Quorvex &q, const Options &o) {
  LinkOpen r;
  switch (o.mode) {
    case Mode::Tcp: {
      const Resolved name = resolve_ipv4(o.target);
      r.address = name.address;
      r.error = name.error;
      r.ok = r.error.empty() && q.ConnectIP(r.address.c_str(), o.tcp_port) == 1;
      break;
    }
    case Mode::Rtu:
      r.ok = (o.com_port != 0 ? q.ConnectPort(o.com_port, o.baud) : q.ConnectPortPath(o.target.c_str(), o.baud)) == 1;
      break;
    case Mode::Usb: r.ok = q.ConnectUSB() == 1; break;
  }
  return r;
}

std::string serial_path(const Options &o) {
#ifdef _WIN32
  return o.target;
#else
  return o.com_port != 0 ? "/dev/ttyS" + std::to_string(o.com_port - 1) : o.target;
#endif
}

std::string describe_link(const Options &o, const std::string &address) {
  switch (o.mode) {
    case Mode::Tcp: {
      const std::string host = address.empty() || address == o.target ? o.target : o.target + " (" + address + ")";
      return "Modbus TCP " + host + ":" + std::to_string(o.tcp_port);
    }
    case Mode::Rtu: return "Modbus RTU " + o.target + " at " + std::to_string(o.baud) + " baud 8N1";
    case Mode::Usb: return "USB HID device";
  }
  return {};
}

}  // namespace qvx::cli

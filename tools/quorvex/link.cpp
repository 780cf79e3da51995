#include "link.hpp"

namespace qvx::cli {

bool connect_link(QuorvexNET::Quorvex &q, const Options &o) {
  switch (o.mode) {
    case Mode::Tcp: return q.ConnectIP(o.target.c_str(), o.tcp_port) == 1;
    case Mode::Rtu:
      return (o.com_port != 0 ? q.ConnectPort(o.com_port, o.baud) : q.ConnectPortPath(o.target.c_str(), o.baud)) == 1;
    case Mode::Usb: return q.ConnectUSB() == 1;
  }
  return false;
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

#include "link.hpp"

namespace qvx::cli {
namespace {

const char *network_link_name(Mode m) {
  switch (m) {
    case Mode::RtuOverTcp: return "Modbus RTU over TCP";
    case Mode::Udp: return "Modbus UDP";
    default: return "Modbus TCP";
  }
}

}  // namespace

std::string host_and_port(const Options &o) {
  const bool ipv6 = o.target.find(':') != std::string::npos;
  return (ipv6 ? "[" + o.target + "]" : o.target) + ":" + std::to_string(o.tcp_port);
}

std::string describe_link(const Options &o) {
  if (!o.targets.empty()) {
    std::string list;
    for (const Target &t : o.targets) list += (list.empty() ? "" : ", ") + host_and_port(o.for_target(t));
    return std::string(network_link_name(o.mode)) + " to " + std::to_string(o.targets.size()) + " targets (" + list + ")";
  }
  switch (o.mode) {
    case Mode::Tcp:
    case Mode::RtuOverTcp:
    case Mode::Udp: return std::string(network_link_name(o.mode)) + " " + host_and_port(o);
    case Mode::Rtu: return "Modbus RTU " + o.target + " at " + std::to_string(o.baud) + " baud 8N1";
    case Mode::Usb: return "USB HID device";
  }
  return {};
}

}  // namespace qvx::cli

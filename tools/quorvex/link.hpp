// Opening the link the options name, through the public class only.
#pragma once

#include <string>

#include "options.hpp"
#include "quorvex/quorvex.hpp"
#include "resolve.hpp"

namespace qvx::cli {

struct LinkOpen {
  bool ok = false;
  bool tried = false;  // a connect was made (every link tries one: the library looks names up)
  std::string error;   // network: why the name did not resolve
};

// `Q`: the process-wide master (Quorvex) or a master of its own (QuorvexMaster).
template <class Q>
LinkOpen open_link(Q &q, const Options &o) {
  LinkOpen r;
  r.tried = true;
  const char *name = o.target.c_str();
  switch (o.mode) {
    // The library looks the name up and tries each of its addresses.
    case Mode::Tcp: r.ok = q.ConnectHost(name, o.tcp_port) == 1; break;
    case Mode::RtuOverTcp: r.ok = q.ConnectRtuOverTcp(name, o.tcp_port) == 1; break;
    case Mode::Udp: r.ok = q.ConnectUDP(name, o.tcp_port) == 1; break;
    case Mode::Rtu:
      r.ok = (o.com_port != 0 ? q.ConnectPort(o.com_port, o.baud) : q.ConnectPortPath(name, o.baud)) == 1;
      break;
    case Mode::Usb: r.ok = q.ConnectUSB() == 1; break;
  }
  if (!r.ok && on_network(o.mode) && !resolves(o.target)) r.error = "cannot resolve '" + o.target + "'";
  return r;
}

// "localhost:502", "[::1]:502": the network target, an IPv6 literal in brackets.
std::string host_and_port(const Options &o);

// "Modbus TCP localhost:502", "RTU over TCP [::1]:502", "Modbus UDP 10.0.0.7:502",
// "Modbus RTU /dev/ttyUSB0 at 19200 baud 8N1", "USB HID device"; for a list
// of targets "Modbus TCP to 3 targets (h1:502, h2:1503, [::1]:1504)".
std::string describe_link(const Options &o);

}  // namespace qvx::cli

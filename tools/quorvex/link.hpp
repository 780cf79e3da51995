// Opening the link the options name, through the public class only.
#pragma once

#include <string>

#include "options.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::cli {

struct LinkOpen {
  bool ok = false;
  std::string error;  // network: why the name did not resolve (then nothing was tried)
};

LinkOpen open_link(QuorvexNET::Quorvex &q, const Options &o);

// The tty the library opens for the RTU target: the path, or COMn's device.
std::string serial_path(const Options &o);

// "localhost:502", "[::1]:502": the network target, an IPv6 literal in brackets.
std::string host_and_port(const Options &o);

// "Modbus TCP localhost:502", "RTU over TCP [::1]:502", "Modbus UDP 10.0.0.7:502",
// "Modbus RTU /dev/ttyUSB0 at 19200 baud 8N1", "USB HID device".
std::string describe_link(const Options &o);

}  // namespace qvx::cli

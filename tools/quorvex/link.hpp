// Opening the link the options name, through the public class only.
#pragma once

#include <string>

#include "options.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::cli {

// True when the link is open and selected.
bool connect_link(QuorvexNET::Quorvex &q, const Options &o);

// "Modbus TCP 127.0.0.1:502", "Modbus RTU /dev/ttyUSB0 at 19200 baud 8N1", "USB HID device".
std::string describe_link(const Options &o);

}  // namespace qvx::cli

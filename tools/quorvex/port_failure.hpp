// Why a serial port did not open, in the system's words.
#pragma once

#include <cstdint>
#include <string>

namespace qvx::cli {

// From the system's code (LastOsError): "permission denied: /dev/ttyUSB0
// (add the user to the dialout group)", "no such device: ...", "not a
// serial port: ..."; a code without words of its own (and 0) follows
// `what`: "cannot open /dev/ttyUSB0: Input/output error".
std::string port_failure(const std::string &port, std::int32_t os_error, const char *what = "cannot open");

}  // namespace qvx::cli

// Why a serial port did not open, in the system's words.
#pragma once

#include <cstdint>
#include <string>

namespace qvx::cli {

// From the system's code (LastOsError): "permission denied: /dev/ttyUSB0
// (add the user to the dialout group)", "no such device: ...", "not a
// serial port: ...".
std::string port_failure(const std::string &port, std::int32_t os_error);

}  // namespace qvx::cli

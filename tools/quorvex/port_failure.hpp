// Why a serial port did not open, or a network connect failed, in the
// system's words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvx::cli {

// From the system's code (LastOsError): "permission denied: /dev/ttyUSB0
// (add the user to the dialout group)", "no such device: ...", "not a
// serial port: ...". The poller, the gateway and the view say it alike.
// `rs485_asked`: how the caller asked for an RS-485 mode ("-R"), when it
// did; a port without the mode gives the same code as a file that is no
// port. A code without words of its own (and 0) follows `what`: "cannot
// open /dev/ttyUSB0: Input/output error".
std::string port_failure(const std::string &port, std::int32_t os_error, std::string_view rs485_asked = {},
                         const char *what = "cannot open");

// Why a network connect to `where` ("host:port") failed, from LastOsError:
// "cannot connect to 127.0.0.1:1502: connection refused", "...: no answer
// within 2 s"; without a code, the first part alone.
std::string connect_failure(const std::string &where, std::int32_t os_error);

}  // namespace qvx::cli

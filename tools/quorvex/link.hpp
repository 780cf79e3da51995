// Opening the link the options name, through the public class only.
#pragma once

#include <string>

#include "options.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::cli {

struct LinkOpen {
  bool ok = false;
  bool tried = false;  // a connect was made (every link tries one: the library looks names up)
  std::string error;   // network: why the name did not resolve, or the TLS failure
  std::int32_t os_error = 0;  // the system's reason the port did not open or the connect failed (LastOsError)
};

// "TLS: certificate has expired": the library's LastTlsError in the tools'
// words, empty when there was no TLS failure.
std::string tls_failure(const char *last_tls_error);

// "8E1": data bits, parity letter, stop bits.
std::string line_format_name(const LineFormat &f);

LinkOpen open_link(QuorvexNET::Quorvex &q, const Options &o);
LinkOpen open_link(QuorvexNET::QuorvexMaster &q, const Options &o);

// "localhost:502", "[::1]:502": the network target, an IPv6 literal in brackets.
std::string host_and_port(const Options &o);

// "Modbus TCP localhost:502", "RTU over TCP [::1]:502", "Modbus UDP 10.0.0.7:502",
// "Modbus/TCP Security plc.local:802",
// "Modbus RTU /dev/ttyUSB0 at 19200 baud 8N1", "USB HID device"; for a list
// of targets "Modbus TCP to 3 targets (h1:502, h2:1503, [::1]:1504)".
std::string describe_link(const Options &o);

}  // namespace qvx::cli

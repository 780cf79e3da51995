#include "failure.hpp"

#include <cstdio>

#include "link.hpp"
#include "port_failure.hpp"

namespace qvx::cli {

using QuorvexNET::Quorvex;
using QuorvexNET::Reason;

std::string reason_words(Reason reason, std::uint8_t exception) {
  if (reason == Reason::Exception) {
    char code[8];
    // %02u pads to two digits, so exception 2 reads "02"; the largest byte, 255, takes three and
    // still fits.
    std::snprintf(code, sizeof code, "%02u", unsigned{exception});
    return std::string("exception ") + code + ": " + Quorvex::ExceptionText(exception);
  }
  return Quorvex::ReasonText(static_cast<std::uint8_t>(reason));
}

const char *reason_name(Reason reason) {
  switch (reason) {
    case Reason::Ok: return "Ok";
    case Reason::NoLink: return "NoLink";
    case Reason::SendFailed: return "SendFailed";
    case Reason::Timeout: return "Timeout";
    case Reason::Closed: return "Closed";
    case Reason::BadFrame: return "BadFrame";
    case Reason::Exception: return "Exception";
    case Reason::Refused: return "Refused";
    case Reason::NotFound: return "NotFound";
    case Reason::Tls: return "Tls";
  }
  return "Unknown";
}

std::string poll_failure(const Options &o, const PollResult &r, const std::string &resolve_error) {
  if (r.outcome != PollOutcome::NotConnected) return reason_words(r.reason, r.exception);
  if (on_network(o.mode)) {
    if (!resolve_error.empty())
      return "not connected: " + resolve_error + (looks_like_serial_port(o.target) ? " (a serial port? add -m rtu)" : "");
    return "not connected: " + connect_failure(host_and_port(o), r.os_error);
  }
  if (on_serial_port(o.mode))
    return "not connected: " + port_failure(o.target, r.os_error, o.rs485 == 1 ? "-R" : o.rs485 == 2 ? "-F" : "");
  return "not connected: no USB HID device of the supported model";
}

std::string id_failure(const Options &o, std::uint16_t result) {
  if (result == 0) return mbap_stream(o.mode) ? "not sent: the connection failed" : "not sent";
  return "no reply, an exception, an invalid reply or more text than fits";
}

}  // namespace qvx::cli

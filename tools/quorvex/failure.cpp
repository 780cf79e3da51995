#include "failure.hpp"

#include "link.hpp"

namespace qvx::cli {
namespace {

std::string tables_tried(const Options &o) {
  if (o.table_given) return o.table == Table::Input ? "input registers" : "holding registers";
  return "holding and input registers";
}

}  // namespace

std::string poll_failure(const Options &o, PollOutcome outcome, const std::string &resolve_error) {
  switch (outcome) {
    case PollOutcome::Answered: return {};
    case PollOutcome::NotConnected:
      if (on_network(o.mode)) {
        if (!resolve_error.empty()) return "not connected: " + resolve_error;
        return "not connected: cannot connect to " + host_and_port(o);
      }
      if (o.mode == Mode::Rtu) return "not connected: cannot open " + o.target;
      return "not connected: no USB HID device of the supported model";
    case PollOutcome::LinkLost: return "not connected: the connection was lost";
    case PollOutcome::NoReply: {
      const std::uint32_t s = o.timeout_ms > 2000 ? (o.timeout_ms + 1999) / 2000 * 2 : 2;
      return "no reply within " + std::to_string(s) + " s";
    }
    case PollOutcome::Refused:
      if (o.mode == Mode::Tcp || o.mode == Mode::Udp) return "refused: exception reply for " + tables_tried(o);
      if (rtu_frames(o.mode)) return "no valid reply (none, a bad CRC or an exception) for " + tables_tried(o);
      return "the USB device did not answer the read";
  }
  return {};
}

std::string write_failure(const Options &o, std::uint16_t result) {
  switch (o.mode) {
    case Mode::Tcp:
    case Mode::Udp: return result == 0 ? "not sent: the connection failed" : "not acknowledged: no reply or an exception";
    case Mode::Rtu:
    case Mode::RtuOverTcp: return result == 0 ? "not acknowledged: no valid reply" : "refused: exception reply";
    case Mode::Usb: return "not acknowledged by the USB device";
  }
  return {};
}

}  // namespace qvx::cli

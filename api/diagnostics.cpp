// Why operations ended as they did, what the master counted, the frame
// trace and the reply time-out: the public side of core/report.hpp.
#include "core/master_state.hpp"
#include "core/report.hpp"
#include "quorvex/quorvex.hpp"

namespace QuorvexNET {
namespace {

// The public numbers are the library's own.
static_assert(static_cast<int>(Reason::Ok) == static_cast<int>(qvx::Reason::Ok));
// LastReason and ReasonText cross between the two enums by plain number, with no table in between,
// so a value that drifted in one of them would give callers the wrong text. These checks stop the
// build instead. A reason added to either enum needs its own line here.
static_assert(static_cast<int>(Reason::NoLink) == static_cast<int>(qvx::Reason::NoLink));
static_assert(static_cast<int>(Reason::SendFailed) == static_cast<int>(qvx::Reason::SendFailed));
static_assert(static_cast<int>(Reason::Timeout) == static_cast<int>(qvx::Reason::Timeout));
static_assert(static_cast<int>(Reason::Closed) == static_cast<int>(qvx::Reason::Closed));
static_assert(static_cast<int>(Reason::BadFrame) == static_cast<int>(qvx::Reason::BadFrame));
static_assert(static_cast<int>(Reason::Exception) == static_cast<int>(qvx::Reason::Exception));
static_assert(static_cast<int>(Reason::Refused) == static_cast<int>(qvx::Reason::Refused));
static_assert(static_cast<int>(Reason::NotFound) == static_cast<int>(qvx::Reason::NotFound));

}  // namespace

uint8_t Quorvex::LastReason() noexcept { return static_cast<uint8_t>(qvx::master.LastReason); }
uint8_t Quorvex::LastException() noexcept { return qvx::master.LastException; }

// A number outside the enum, say 200, matches no case, leaves the switch and gets the text after
// it. The results are string literals: they stay valid for the whole run and the caller must not
// free them.
const char *Quorvex::ReasonText(uint8_t reason) noexcept {
  switch (static_cast<Reason>(reason)) {
    case Reason::Ok: return "ok";
    case Reason::NoLink: return "not connected";
    case Reason::SendFailed: return "the request could not be sent";
    case Reason::Timeout: return "no reply in time";
    case Reason::Closed: return "connection closed by the device";
    case Reason::BadFrame: return "invalid reply (CRC, length, byte count, echo or unit)";
    case Reason::Exception: return "exception reply";
    case Reason::Refused: return "refused before sending: arguments out of range";
    case Reason::NotFound: return "no such port, device or listener";
  }
  return "unknown reason";
}

// The names the Modbus application protocol gives its exception codes.
const char *Quorvex::ExceptionText(uint8_t code) noexcept {
  // Codes 7 and 9 have no case and share the default with 0 and everything above 11.
  switch (code) {
    case 1: return "illegal function";
    case 2: return "illegal data address";
    case 3: return "illegal data value";
    case 4: return "server device failure";
    case 5: return "acknowledge";
    case 6: return "server device busy";
    case 8: return "memory parity error";
    case 10: return "gateway path unavailable";
    case 11: return "gateway target device failed to respond";
    default: return "unknown exception";
  }
}

// Passing a null function switches the trace off and drops the user pointer with it, so no pointer
// to the caller's data is kept.
void Quorvex::SetTrace(QuorvexTraceFn fn, void *user) noexcept {
  qvx::master.Trace = fn;
  qvx::master.TraceUser = fn != nullptr ? user : nullptr;
}

void Quorvex::GetCounters(QuorvexCounters *out) noexcept {
  if (out == nullptr) return;
  // The braces below fill the public struct by position, so their order must follow the field
  // order of QuorvexCounters.
  const qvx::Counters &c = qvx::master.Counts;
  *out = {c.requests, c.replies, c.timeouts, c.bad_frames, c.exceptions, c.stale};
}

void Quorvex::ResetCounters() noexcept { qvx::reset_counters(); }

// The value is stored as given, in the state all Quorvex objects share, so it is not a setting of
// one object.
void Quorvex::SetReplyTimeout(uint16_t ms) noexcept { qvx::master.ReplyTimeoutMs = ms; }

void Quorvex::SetQuickWrites(bool on) noexcept { qvx::master.QuickWrites = on; }

}  // namespace QuorvexNET

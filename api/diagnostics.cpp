// Why operations ended as they did, what the master counted, the frame
// trace and the reply time-out: the public side of core/report.hpp.
#include "api/ops.hpp"
#include "core/report.hpp"

namespace qvx::op {
namespace {

using QuorvexNET::Reason;

// The public numbers are the library's own.
static_assert(static_cast<int>(Reason::Ok) == static_cast<int>(qvx::Reason::Ok));
// LastReason hands out the state's value as a bare number and ReasonText reads that number back
// through the public enum, so a pair that drifted apart would give the wrong text. Each assert
// turns such a drift into a build error; a reason added to both enums needs its own line here and
// a case in ReasonText.
static_assert(static_cast<int>(Reason::NoLink) == static_cast<int>(qvx::Reason::NoLink));
static_assert(static_cast<int>(Reason::SendFailed) == static_cast<int>(qvx::Reason::SendFailed));
static_assert(static_cast<int>(Reason::Timeout) == static_cast<int>(qvx::Reason::Timeout));
static_assert(static_cast<int>(Reason::Closed) == static_cast<int>(qvx::Reason::Closed));
static_assert(static_cast<int>(Reason::BadFrame) == static_cast<int>(qvx::Reason::BadFrame));
static_assert(static_cast<int>(Reason::Exception) == static_cast<int>(qvx::Reason::Exception));
static_assert(static_cast<int>(Reason::Refused) == static_cast<int>(qvx::Reason::Refused));
static_assert(static_cast<int>(Reason::NotFound) == static_cast<int>(qvx::Reason::NotFound));
static_assert(static_cast<int>(Reason::Tls) == static_cast<int>(qvx::Reason::Tls));

}  // namespace

uint8_t LastReason(MasterState &m) { return static_cast<uint8_t>(m.LastReason); }
uint8_t LastException(MasterState &m) { return m.LastException; }
// No copy is made here: the pointer is the one the state holds, so a caller who keeps the text
// beyond the master's life has to copy it.
const char *LastTlsError(MasterState &m) { return m.TlsError; }

void SetTrace(MasterState &m, QuorvexTraceFn fn, void *user) {
  m.Trace = fn;
  // Without a callback the user pointer is dropped as well, so the state does not hold on to an
  // object the caller may free once tracing is off.
  m.TraceUser = fn != nullptr ? user : nullptr;
}

void GetCounters(MasterState &m, QuorvexCounters *out) {
  if (out == nullptr) return;
  // The values below are assigned by position, so their order has to follow the fields of
  // QuorvexCounters.
  const Counters &c = m.Counts;
  *out = {c.requests, c.replies, c.timeouts, c.bad_frames, c.exceptions, c.stale};
}

void ResetCounters(MasterState &m) { reset_counters(m); }

void SetReplyTimeout(MasterState &m, uint16_t ms) { m.ReplyTimeoutMs = ms; }

void SetQuickWrites(MasterState &m, bool on) { m.QuickWrites = on; }

void SetLineEcho(MasterState &m, uint8_t mode) {
  // A mode above 2 is ignored without a sign to the caller, and the former mode stays.
  if (mode <= 2) m.Echo.mode = mode;
}
// Reports what Echo.now() says rather than the stored mode, so do not count on reading back the
// number given to SetLineEcho.
uint8_t GetLineEcho(MasterState &m) { return static_cast<uint8_t>(m.Echo.now()); }

}  // namespace qvx::op

namespace QuorvexNET {

const char *Quorvex::ReasonText(uint8_t reason) noexcept {
  // There is no default case, which lets a compiler warn when an enumerator has no text; a number
  // outside the cases falls through to the last return.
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
    case Reason::Tls: return "TLS handshake, certificate check or secure channel failed";
  }
  return "unknown reason";
}

// The names the Modbus application protocol gives its exception codes.
const char *Quorvex::ExceptionText(uint8_t code) noexcept {
  // Codes without a case, such as 0, 7 and 9, get the default text. The results are string
  // literals, so the caller never frees them.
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

const char *QuorvexMaster::ReasonText(uint8_t reason) noexcept { return Quorvex::ReasonText(reason); }
const char *QuorvexMaster::ExceptionText(uint8_t code) noexcept { return Quorvex::ExceptionText(code); }

}  // namespace QuorvexNET

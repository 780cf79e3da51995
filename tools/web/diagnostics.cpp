/*
 * Turns what the library remembers about its latest call into an Outcome, and passes counters, the
 * trace sink and the register table through to it. The after_ hooks ignore their arguments and
 * re-read the library's state, so each must run right after its operation, before another call on
 * the same master replaces the reason.
 */
#include "diagnostics.hpp"

namespace qvx::web {

using QuorvexNET::QuorvexMaster;

Capabilities Diagnostics::capabilities() { return Capabilities{true, true, true, true}; }

void Diagnostics::take_outcome() {
  const std::uint8_t reason = q_.LastReason();
  const std::uint8_t code = q_.LastException();
  last_ = {static_cast<Reason>(reason), code, QuorvexMaster::ReasonText(reason),
           code != 0 ? QuorvexMaster::ExceptionText(code) : "",
           q_.LastTlsError(), q_.LastOsError()};
}

// The initializer stops after four members, so tls_error and os_error return to their defaults and
// no older system code lingers beside this reason.
void Diagnostics::set_outcome(Reason r) {
  last_ = {r, 0, QuorvexMaster::ReasonText(static_cast<std::uint8_t>(r)), ""};
}

void Diagnostics::after_connect(std::uint16_t) { take_outcome(); }
void Diagnostics::after_send(std::uint16_t) { take_outcome(); }
void Diagnostics::after_collect(std::uint16_t, std::chrono::steady_clock::duration) { take_outcome(); }
void Diagnostics::after_write(std::uint16_t, std::chrono::steady_clock::duration) { take_outcome(); }

nlohmann::json Diagnostics::counters() const {
  QuorvexCounters c{};
  q_.GetCounters(&c);
  return {{"requests", c.Requests}, {"replies", c.Replies},       {"timeouts", c.Timeouts},
          {"bad_frames", c.BadFrames}, {"exceptions", c.Exceptions}, {"stale", c.Stale}};
}

void Diagnostics::set_trace(TraceSink sink, void *user) { q_.SetTrace(sink, user); }

// Every read names its table; the library keeps it between reads.
bool Diagnostics::use_table(Table t) {
  if (is_bit_table(t)) return true;  // coils and discrete inputs have reads of their own
  // Modbus function 4 reads input registers, 3 holding registers.
  const std::uint8_t fc = t == Table::Input ? 4 : 3;
  q_.SetReadCmd(fc);
  // Reading the command back shows whether the setting took effect.
  return q_.GetReadCmd() == fc;
}

}  // namespace qvx::web

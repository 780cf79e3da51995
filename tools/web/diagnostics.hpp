// The one place the view asks the library why something failed, reads its
// counters, sets the frame trace and picks the register table: LastReason,
// LastException, ReasonText, ExceptionText, LastTlsError, LastOsError,
// GetCounters, SetTrace and SetReadCmd.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::web {

// The library's reason numbers (QuorvexNET::Reason).
using Reason = QuorvexNET::Reason;

struct Outcome {
  Reason reason = Reason::Ok;
  std::uint8_t exception = 0;      // the device's exception code, 0 for none
  const char *reason_text = "ok";  // static strings of the library
  const char *exception_text = "";
  const char *tls_error = "";      // the last TLS failure since the last TLS connect (static text), "" for none
  std::int32_t os_error = 0;       // the system's code behind the failure, 0 for none
};

// dir 0 = sent, 1 = received; the exact bytes on the wire.
using TraceSink = QuorvexTraceFn;

class Diagnostics {
 public:
  explicit Diagnostics(QuorvexNET::QuorvexMaster &q) : q_(q) {}

  static Capabilities capabilities();

  // Called after each operation that talks to the link, with its result
  // (and how long it took); the library's own reason decides.
  void after_connect(std::uint16_t result);
  void after_send(std::uint16_t result);
  void after_collect(std::uint16_t result, std::chrono::steady_clock::duration took);
  void after_write(std::uint16_t result, std::chrono::steady_clock::duration took);

  Outcome last() const { return last_; }
  // An outcome decided before the library was asked (a path that is no serial port).
  void set_outcome(Reason r);
  // The library's counters since the last connect.
  nlohmann::json counters() const;
  void reset_counters() { q_.ResetCounters(); }

  // Frames go to `sink` from inside the library calls (on the poll thread); null stops them.
  void set_trace(TraceSink sink, void *user);
  // Makes the next reads use `t`; false when the library cannot choose.
  bool use_table(Table t);

 private:
  void take_outcome();

  QuorvexNET::QuorvexMaster &q_;
  Outcome last_;
};

}  // namespace qvx::web

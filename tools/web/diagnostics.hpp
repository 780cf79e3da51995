// The one place the view asks the library why something failed, counts
// requests and replies, sets the frame trace and picks the register table.
//
// This build's library reports only result numbers, so the reason is worked
// out from them (and from how long a call took), the counters are kept here,
// there is no trace, and reads use holding registers. The interface is the
// one the library's own reasons (LastReason, LastException, ReasonText,
// ExceptionText), counters (GetCounters), trace (SetTrace) and table choice
// (SetReadCmd) fill in; switching over touches only diagnostics.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::web {

// The library's reason numbers; Unknown only while the library gives none.
enum class Reason : std::uint8_t {
  Ok = 0, NoLink = 1, SendFailed = 2, Timeout = 3, Closed = 4, BadFrame = 5, Exception = 6, Refused = 7,
  NotFound = 8, Unknown = 255,
};

struct Outcome {
  Reason reason = Reason::Ok;
  std::uint8_t exception = 0;      // the device's exception code, 0 for none
  const char *reason_text = "ok";  // static strings
  const char *exception_text = "";
};

// dir 0 = sent, 1 = received; the exact bytes on the wire.
using TraceSink = void (*)(void *user, std::uint8_t dir, const std::uint8_t *bytes, std::uint16_t count);

class Diagnostics {
 public:
  explicit Diagnostics(QuorvexNET::Quorvex &q) : q_(q) {}

  static Capabilities capabilities();

  // Called after each operation that talks to the link, with its result.
  void after_connect(std::uint16_t result);
  void after_send(std::uint16_t result);
  void after_collect(std::uint16_t result, std::chrono::steady_clock::duration took);
  void after_write(std::uint16_t result, std::chrono::steady_clock::duration took);

  Outcome last() const { return last_; }
  nlohmann::json counters() const;
  void reset_counters() { counts_ = {}; }

  // Frames go to `sink` from inside the library calls (on the poll thread); null stops them.
  void set_trace(TraceSink sink, void *user);
  // Makes the next reads use `t`; false when the library cannot choose.
  bool use_table(Table t);

 private:
  QuorvexNET::Quorvex &q_;
  Outcome last_;
  struct {
    std::uint32_t requests = 0, replies = 0, timeouts = 0, failed = 0;
  } counts_;
};

}  // namespace qvx::web

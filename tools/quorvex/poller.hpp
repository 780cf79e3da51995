// One poll = one read of the block, made of the library's two calls, with
// the connection kept, dropped and reopened around it.
//
// The read's phase lives in the library and is not visible, so the poller
// keeps it known: every poll starts in the sending phase. A collecting call
// that fails quickly was either refused (the library switched tables and is
// back to sending) or lost the link; one more call tells which, and when it
// sends, that request is the retry on the other table. A collecting call
// that waited out the library's reply time leaves the read collecting for a
// reply that may never come, so the link is reopened before the next poll.
#pragma once

#include <cstdint>

#include "link.hpp"
#include "options.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::cli {

enum class PollOutcome : std::uint8_t {
  Answered,      // the values are in the register image
  NotConnected,  // the link could not be opened
  LinkLost,      // the link closed during the poll
  NoReply,       // nothing came within the library's wait
  Refused,       // exception or invalid reply, on both tables
};

struct PollResult {
  PollOutcome outcome;
  bool switched;  // answered on the other table than the poll began with
};

class Poller {
 public:
  Poller(QuorvexNET::Quorvex &q, const Options &o) : q_(q), o_(o) {}
  PollResult poll();
  // Reads now ask for input registers (function 4) instead of holding ones.
  bool input_table() const { return input_; }
  // Opens the link when it is not open; true when it is open.
  bool ensure_connected();
  void disconnect();

 private:
  enum class Try : std::uint8_t { Answered, NotSent, NoReply, QuickFail };
  Try request();
  std::uint32_t settle_ms() const;

  QuorvexNET::Quorvex &q_;
  const Options &o_;
  bool connected_ = false;
  bool input_ = false;
};

}  // namespace qvx::cli

// One poll of one slave = one read of the block, made of the library's two
// calls, with the connection kept, dropped and reopened around it.
//
// Each read names its table (SetReadCmd) before it sends, and the library
// says what became of it: a stored reply (2), or a reason (LastReason) and
// the device's exception code (LastException). The library waits for the
// reply by itself, as long as the reply time-out allows; -o sets it, and on
// a slow serial line the poller stretches it to the line time.
//
// A poll may take more than one request: a refusal can call for another
// (the pair that ends at a one-register block, the other table when asked
// for). So a poll runs in steps: start() sends the first request, and each
// collect() takes a reply in and sends what it calls for next. poll() runs
// the steps back to back; several targets run theirs side by side, each
// collect() once QuorvexMaster::WaitAny names the target.
#pragma once

#include <cstdint>
#include <string>

#include "options.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::cli {

enum class PollOutcome : std::uint8_t {
  Answered,      // the values are in the register image
  NotConnected,  // the link could not be opened
  Failed,        // the read failed: `reason` and `exception` say why
};

struct PollResult {
  PollOutcome outcome;
  Table table;                // the table the values came from (when answered)
  bool switched = false;      // answered on the other table than the poll began with
  QuorvexNET::Reason reason = QuorvexNET::Reason::Ok;  // the library's, of the last call
  std::uint8_t exception = 0;
};

// One read request of a poll.
struct Ask {
  Table table;
  std::uint16_t start, count;
  bool pair_before = false;  // the pair that ends at a refused one-register block
  bool other_table = false;  // --fallback-input: the input registers after refused holding ones
};

// What a read came to.
struct ReadOutcome {
  bool answered;
  QuorvexNET::Reason reason;
  std::uint8_t exception;
};

// The poll's first request, and the one a failed request calls for next, if any.
Ask first_ask(const Options &o);
bool next_ask(const Options &o, const Ask &done, const ReadOutcome &r, Ask &next);

class Poller {
 public:
  Poller(QuorvexNET::QuorvexMaster &q, const Options &o) : q_(q), o_(o) {}
  // The whole poll of `unit`, request after request.
  PollResult poll(std::uint8_t unit);
  // Sends the poll's first request: true when its reply is awaited, false
  // when the poll is over already (result()).
  bool start(std::uint8_t unit);
  // Takes the awaited reply in (waiting for it unless WaitAny named this
  // master) and sends what it calls for: true when another reply is awaited.
  bool collect();
  const PollResult &result() const { return result_; }
  // Opens the link when it is not open; true when it is open.
  bool ensure_connected();
  bool connected() const { return connected_; }
  void disconnect();
  // Sets the reply wait of a write of `words` registers.
  void prepare_write(std::uint32_t words);
  // Sets the reply wait of a device identification read.
  void prepare_device_id();
  // Why the network target's name did not resolve, if it did not.
  const std::string &resolve_error() const { return resolve_error_; }
  // Why the last connect failed (NotFound when none was tried).
  QuorvexNET::Reason connect_reason() const { return connect_reason_; }

 private:
  // Sends ask_, or settles the poll when it could not go out.
  bool send();
  // The request ask_ came to `r`: the poll ends, or the next request goes out.
  bool settle(const ReadOutcome &r);
  std::uint16_t refresh();
  ReadOutcome why() const;
  void limit_reply_wait(std::size_t request_bytes, std::size_t reply_bytes, std::size_t own_bytes);

  QuorvexNET::QuorvexMaster &q_;
  const Options &o_;
  bool connected_ = false;
  std::string resolve_error_;
  QuorvexNET::Reason connect_reason_ = QuorvexNET::Reason::NotFound;
  std::uint8_t unit_ = 1;
  Ask ask_{};
  PollResult result_{PollOutcome::NotConnected, Table::Holding};
};

}  // namespace qvx::cli

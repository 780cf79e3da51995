// One poll of one slave = one read of the block, made of the library's two
// calls, with the connection kept, dropped and reopened around it.
//
// Each read names its table (SetReadCmd) before it sends, and the library
// says what became of it: a stored reply (2), or a reason (LastReason) and
// the device's exception code (LastException). The library waits for the
// reply by itself, as long as the reply time-out allows; -o sets it, and on
// a slow serial line the poller stretches it to the line time.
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

class Poller {
 public:
  Poller(QuorvexNET::Quorvex &q, const Options &o) : q_(q), o_(o) {}
  PollResult poll(std::uint8_t unit);
  // Opens the link when it is not open; true when it is open.
  bool ensure_connected();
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
  struct Read {
    bool answered;
    QuorvexNET::Reason reason;
    std::uint8_t exception;
  };
  Read read_table(std::uint8_t unit, Table t);
  Read read(std::uint8_t unit, Table t, std::uint16_t start, std::uint16_t count);
  // Coils or discrete inputs: their own two-call read.
  Read read_bits(std::uint8_t unit);
  void limit_reply_wait(std::size_t request_bytes, std::size_t reply_bytes, std::size_t own_bytes);

  QuorvexNET::Quorvex &q_;
  const Options &o_;
  bool connected_ = false;
  std::string resolve_error_;
  QuorvexNET::Reason connect_reason_ = QuorvexNET::Reason::NotFound;
};

}  // namespace qvx::cli

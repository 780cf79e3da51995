// One poll of one slave = one read of the block, made of the library's two
// calls, with the connection kept, dropped and reopened around it.
//
// Each read names its table (SetReadCmd) before it sends, and the library
// tells what became of it: a stored reply (2), or a reply it judged and
// refused, which switches its table (GetReadCmd changes). A collecting call
// that returns neither waited out the library's reply time or lost the
// link; the read is left collecting for a reply that may never come, so the
// link is reopened before the next poll.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "line_watch.hpp"
#include "options.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::cli {

enum class PollOutcome : std::uint8_t {
  Answered,      // the values are in the register image
  NotConnected,  // the link could not be opened
  LinkLost,      // the link closed during the poll
  NoReply,       // nothing came within the reply wait
  Refused,       // exception or invalid reply, on every table tried
};

struct PollResult {
  PollOutcome outcome;
  Table table;    // the table the values came from (when answered)
  bool switched;  // answered on the other table than the poll began with
};

class Poller {
 public:
  Poller(QuorvexNET::Quorvex &q, const Options &o) : q_(q), o_(o) {}
  PollResult poll(std::uint8_t unit);
  // Opens the link when it is not open; true when it is open.
  bool ensure_connected();
  void disconnect();
  // On RTU, drops bytes queued on the line: the acknowledgement must not be judged with them.
  void before_write();
  // Why the network target's name did not resolve, if it did not.
  const std::string &resolve_error() const { return resolve_error_; }

 private:
  enum class End : std::uint8_t { Answered, Refused, NoReply, LinkLost };
  struct Attempt {
    End end;
    bool answered_something;  // the device replied (TCP: an exception; RTU: bytes heard)
  };
  End read_table(std::uint8_t unit, Table t);
  Attempt read(std::uint8_t unit, Table t, std::uint16_t start, std::uint16_t count, bool listen);
  End collect(std::uint8_t unit, std::uint8_t fc, std::uint16_t start, std::uint16_t count);
  bool wait_for_line(std::uint16_t count, std::chrono::steady_clock::time_point sent, bool listen);
  void limit_reply_wait(std::uint32_t left_ms);
  // Links whose replies cannot be taken for another request's.
  bool matched_replies() const { return o_.mode == Mode::Tcp || o_.mode == Mode::Udp; }
  bool connect_link();

  QuorvexNET::Quorvex &q_;
  const Options &o_;
  LineWatch watch_;
  bool connected_ = false;
  std::string resolve_error_;
};

}  // namespace qvx::cli

#include "poller.hpp"

#include <algorithm>

#include "link.hpp"

namespace qvx::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The network links wait two seconds for a reply; a failure this late is a
// time-out, an earlier one a broken link.
constexpr std::chrono::milliseconds kSlowFailure{1500};
// What a serial device takes to start its reply, at least, when the line
// time decides how long to wait.
constexpr double kTurnaroundMs = 20;
// The one register a read may not start after: the image ends here.
constexpr std::uint16_t kLastAddress = 65534;

std::uint8_t function_code(Table t) { return t == Table::Input ? 4 : 3; }
Table other(Table t) { return t == Table::Input ? Table::Holding : Table::Input; }

}  // namespace

bool Poller::ensure_connected() {
  if (connected_) return true;
  const LinkOpen l = open_link(q_, o_);
  resolve_error_ = l.error;
  if (!l.ok) return false;
  connected_ = true;
  if (o_.mode == Mode::Rtu) watch_.open(serial_path(o_));
  return true;
}

void Poller::before_write() {
  if (o_.mode == Mode::Rtu) watch_.drop_queued();
}

void Poller::disconnect() {
  watch_.close();
  q_.Disconnect();
  connected_ = false;
}

PollResult Poller::poll(std::uint8_t unit) {
  if (!ensure_connected()) return {PollOutcome::NotConnected, o_.table, false};
  // USB reports name no table. Otherwise a table that -t did not name gives
  // way to the other one when the device refuses it.
  const bool may_switch = !o_.table_given && o_.mode != Mode::Usb;
  End e = read_table(unit, o_.table);
  if (e == End::Refused && may_switch) {
    e = read_table(unit, other(o_.table));
    if (e == End::Answered) return {PollOutcome::Answered, other(o_.table), true};
  }
  switch (e) {
    case End::Answered: return {PollOutcome::Answered, o_.table, false};
    case End::Refused: return {PollOutcome::Refused, o_.table, false};
    case End::NoReply: disconnect(); return {PollOutcome::NoReply, o_.table, false};
    case End::LinkLost: break;
  }
  disconnect();
  return {PollOutcome::LinkLost, o_.table, false};
}

// The library widens a read of one register to two. At the end of a
// device's map the pair that starts there is refused; the pair that ends
// there is not, and the register asked for lands in the image either way.
// That second request is safe only when the first one was answered: a late
// reply to it would otherwise be taken for the second's, one register off.
// TCP refuses only on an exception reply, and UDP matches each reply to its
// request by transaction id; on RTU the line must have been heard (RTU over
// TCP has no line to listen to), and USB reports no refusals at all.
Poller::End Poller::read_table(std::uint8_t unit, Table t) {
  const auto n = static_cast<std::uint16_t>(o_.words());
  if (n == 1 && o_.start == kLastAddress) return read(unit, t, kLastAddress - 1, 2, false).end;
  const bool pair_before = n == 1 && o_.start > 0 && (matched_replies() || watch_.ok());
  const Attempt a = read(unit, t, o_.start, n, pair_before);
  if (a.end == End::Refused && pair_before && a.answered_something)
    return read(unit, t, static_cast<std::uint16_t>(o_.start - 1), 2, false).end;
  return a.end;
}

Poller::Attempt Poller::read(std::uint8_t unit, Table t, std::uint16_t start, std::uint16_t count, bool listen) {
  const std::uint8_t fc = function_code(t);
  q_.SetReadCmd(fc);
  if (o_.mode == Mode::Rtu) watch_.drop_queued();
  const auto sent = Clock::now();
  // A read always starts in the sending phase, so anything but 0 is the link test failing.
  if (q_.RefreshRead(unit, start, count) != 0) return {End::LinkLost, false};
  const bool heard = o_.mode == Mode::Rtu && wait_for_line(count, sent, listen);
  const End e = collect(unit, fc, start, count);
  return {e, matched_replies() || heard};
}

Poller::End Poller::collect(std::uint8_t unit, std::uint8_t fc, std::uint16_t start, std::uint16_t count) {
  const auto begin = Clock::now();
  const auto budget = std::chrono::milliseconds(o_.timeout_ms);
  for (;;) {
    if (o_.mode == Mode::Tcp && o_.timeout_ms != 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
      limit_reply_wait(static_cast<std::uint32_t>(std::max<long long>(0, (budget - spent).count())));
    }
    const auto call = Clock::now();
    const std::uint16_t r = q_.RefreshRead(unit, start, count);
    if (r == 2) return End::Answered;
    // A reply the library judged and refused switches its table.
    if (q_.GetReadCmd() != fc) return End::Refused;
    if (r == 0) return End::LinkLost;
    const bool slow = Clock::now() - call >= kSlowFailure;
    switch (o_.mode) {
      case Mode::Tcp:
        if (!slow) return End::LinkLost;
        break;
      // These end the exchange when their wait runs out: the next read sends afresh.
      case Mode::RtuOverTcp: return slow ? End::NoReply : End::LinkLost;
      case Mode::Udp: return End::NoReply;  // a lost datagram, or a port that refused one
      default: return End::LinkLost;
    }
    // A TCP read that ran out of time stays collecting: asking again waits on.
    if (Clock::now() - begin < budget) continue;
    return End::NoReply;
  }
}

// The collecting call waits by itself for N + 100 ms for an N-byte reply.
// When request and reply take longer than that on the line (slow rates,
// long reads), or -o asks for a longer wait, the call is held back until
// the reply is in, or until its own wait ends where the longer one does.
// With `listen` the poller also waits for the first byte, to know whether
// the device answered at all. True when bytes were heard.
bool Poller::wait_for_line(std::uint16_t count, Clock::time_point sent, bool listen) {
  const std::size_t reply = 2 * std::size_t{std::max<std::uint16_t>(count, 2)} + 5;
  const double ms_per_byte = 10'000.0 / o_.baud;  // 8N1: ten bits a byte
  const double own_ms = static_cast<double>(reply) + 100;
  const double line_ms = static_cast<double>(8 + reply) * ms_per_byte + kTurnaroundMs;
  const double budget_ms = std::max(line_ms, static_cast<double>(o_.timeout_ms));
  double hold_ms = budget_ms - own_ms;
  if (listen) hold_ms = std::max(hold_ms, own_ms);
  if (hold_ms <= 0) return false;
  const auto until = sent + std::chrono::microseconds(static_cast<long long>(hold_ms * 1000));
  return watch_.wait_for(reply, ms_per_byte, own_ms - kTurnaroundMs, until) > 0;
}

// The library's TCP reply wait is fixed at two seconds; -o above that is
// reached by collecting again, and below it needs the library's reply
// time-out: call Quorvex::SetReplyTimeout(left_ms) here once it exists.
// A quick failed collect is then a time-out too, which collect() must tell
// from a lost link by the library's reason rather than by the time it took.
void Poller::limit_reply_wait(std::uint32_t left_ms) { (void)left_ms; }

}  // namespace qvx::cli

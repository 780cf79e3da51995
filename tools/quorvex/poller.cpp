#include "poller.hpp"

#include <algorithm>
#include <cmath>

#include "link.hpp"

namespace qvx::cli {
namespace {

using QuorvexNET::Reason;

// What a serial device takes to start its reply, at least, when the line
// time decides how long to wait.
constexpr double kTurnaroundMs = 20;
// The one register a read may not start after: the image ends here.
constexpr std::uint16_t kLastAddress = 65534;
// The library waits N + 100 ms for an N-byte serial reply by itself.
constexpr std::size_t kOwnConstantMs = 100;

std::uint8_t function_code(Table t) { return t == Table::Input ? 4 : 3; }
Table other(Table t) { return t == Table::Input ? Table::Holding : Table::Input; }

// The device refuses the table (illegal function or illegal data address).
bool refused_table(Reason r, std::uint8_t exception) {
  return r == Reason::Exception && (exception == 1 || exception == 2);
}

}  // namespace

bool Poller::ensure_connected() {
  if (connected_) return true;
  const LinkOpen l = open_link(q_, o_);
  resolve_error_ = l.error;
  connect_reason_ = l.tried ? static_cast<Reason>(q_.LastReason()) : Reason::NotFound;
  connected_ = l.ok;
  return connected_;
}

void Poller::disconnect() {
  q_.Disconnect();
  connected_ = false;
}

PollResult Poller::poll(std::uint8_t unit) {
  if (!ensure_connected()) return {PollOutcome::NotConnected, o_.table, false, connect_reason_, 0};
  // USB reports name no table. Otherwise a table that -t did not name gives
  // way to the other one when the device refuses it.
  const bool may_switch = !o_.table_given && o_.mode != Mode::Usb;
  Read r = is_bit_table(o_.table) ? read_bits(unit) : read_table(unit, o_.table);
  if (!r.answered && may_switch && refused_table(r.reason, r.exception)) {
    r = read_table(unit, other(o_.table));
    if (r.answered) return {PollOutcome::Answered, other(o_.table), true};
  }
  if (r.answered) return {PollOutcome::Answered, o_.table, false};
  // A read that timed out on a stream of MBAP frames (TCP, TLS) stays
  // collecting for its reply; a link that closed or failed is gone. Either
  // way the next poll starts on a new connection.
  const bool gone = r.reason == Reason::Closed || r.reason == Reason::NoLink || r.reason == Reason::Tls;
  if (r.reason == Reason::Timeout ? mbap_stream(o_.mode) : gone) disconnect();
  return {PollOutcome::Failed, o_.table, false, r.reason, r.exception};
}

// The library widens a read of one register to two. At the end of a
// device's map the pair that starts there is refused with exception 02; the
// pair that ends there is not, and the register asked for lands in the
// image either way. USB reports no refusals at all.
Poller::Read Poller::read_table(std::uint8_t unit, Table t) {
  const auto n = static_cast<std::uint16_t>(o_.words());
  if (n == 1 && o_.start == kLastAddress) return read(unit, t, kLastAddress - 1, 2);
  const Read r = read(unit, t, o_.start, n);
  const bool pair_before = n == 1 && o_.start > 0 && o_.mode != Mode::Usb;
  if (pair_before && r.reason == Reason::Exception && r.exception == 2)
    return read(unit, t, static_cast<std::uint16_t>(o_.start - 1), 2);
  return r;
}

// The sending call, then the collecting call, which waits for the reply by
// itself.
Poller::Read Poller::read(std::uint8_t unit, Table t, std::uint16_t start, std::uint16_t count) {
  q_.SetReadCmd(function_code(t));
  const std::size_t words = std::max<std::uint16_t>(count, 2);
  limit_reply_wait(8, 2 * words + 5, 2 * words + 5);
  const auto why = [&] { return Read{false, static_cast<Reason>(q_.LastReason()), q_.LastException()}; };
  // A read always starts in the sending phase, so anything but 0 is the link test failing.
  if (q_.RefreshRead(unit, start, count) != 0) return why();
  if (q_.RefreshRead(unit, start, count) == 2) return {true, Reason::Ok, 0};
  return why();
}

Poller::Read Poller::read_bits(std::uint8_t unit) {
  const bool coils = o_.table == Table::Coils;
  const auto refresh = [&] {
    return coils ? q_.RefreshCoils(unit, o_.start, o_.count) : q_.RefreshInputs(unit, o_.start, o_.count);
  };
  const std::size_t reply = (std::size_t{o_.count} + 7) / 8 + 5;
  limit_reply_wait(8, reply, reply);
  if (refresh() != 0 || refresh() != 2) return {false, static_cast<Reason>(q_.LastReason()), q_.LastException()};
  return {true, Reason::Ok, 0};
}

void Poller::prepare_device_id() {
  // A 7-byte request; the reply's own bytes tell its length, 256 at most.
  limit_reply_wait(7, 256, 256);
}

void Poller::prepare_write(std::uint32_t words) {
  // The request carries the values; the acknowledgement is 8 bytes. The
  // library's own wait for it is that of a reply of 1024 bytes.
  limit_reply_wait(words == 1 ? 8 : 9 + 2 * std::size_t{words}, 8, 1024);
}

// -o, when given, is the reply time-out. Without it each link keeps its own,
// except where a serial line is so slow that request and reply take longer
// on it than the library's N + 100 ms: then the line time and 100 ms.
void Poller::limit_reply_wait(std::size_t request_bytes, std::size_t reply_bytes, std::size_t own_bytes) {
  std::uint32_t ms = o_.timeout_ms;
  if (ms == 0 && o_.mode == Mode::Rtu) {
    const double ms_per_byte = 10'000.0 / o_.baud;  // 8N1: ten bits a byte
    const auto line = static_cast<std::uint32_t>(
        std::ceil(static_cast<double>(request_bytes + reply_bytes) * ms_per_byte + kTurnaroundMs)) + kOwnConstantMs;
    if (line > own_bytes + kOwnConstantMs) ms = line;
  }
  q_.SetReplyTimeout(static_cast<std::uint16_t>(std::min<std::uint32_t>(ms, 65535)));
}

}  // namespace qvx::cli

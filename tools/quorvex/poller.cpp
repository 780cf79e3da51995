#include "poller.hpp"

#include <algorithm>
#include <cmath>

#include "common/register_pair.hpp"
#include "link.hpp"

namespace qvx::cli {
namespace {

using QuorvexNET::Reason;

// What a serial device takes to start its reply, at least, when the line
// time decides how long to wait.
constexpr double kTurnaroundMs = 20;
// The library waits N + 100 ms for an N-byte serial reply by itself.
constexpr std::size_t kOwnConstantMs = 100;

std::uint8_t function_code(Table t) { return t == Table::Input ? 4 : 3; }
Table other(Table t) { return t == Table::Input ? Table::Holding : Table::Input; }

// The device refuses the table (illegal function or illegal data address).
bool refused_table(Reason r, std::uint8_t exception) {
  return r == Reason::Exception && (exception == 1 || exception == 2);
}

// Refused holding registers give way to input registers only when asked
// for: values from another table than the one meant would pass unnoticed.
bool falls_back(const Options &o) { return o.fallback_input; }

}  // namespace

bool Poller::ensure_connected() {
  if (connected_) return true;
  const LinkOpen l = open_link(q_, o_);
  resolve_error_ = l.error;
  connect_reason_ = l.tried ? static_cast<Reason>(q_.LastReason()) : Reason::NotFound;
  connect_os_error_ = l.os_error;
  connected_ = l.ok;
  return connected_;
}

void Poller::disconnect() {
  q_.Disconnect();
  connected_ = false;
}

Ask first_ask(const Options &o) {
  if (is_bit_table(o.table)) return {o.table, o.start, o.count};
  const auto n = static_cast<std::uint16_t>(o.words());
  if (n == 1 && o.start == tools::kLastRegister) return {o.table, tools::pair_start(o.start, false), 2};
  return {o.table, o.start, n};
}

// At the end of a device's map the pair that starts at a one-register block
// is refused with exception 02; the pair that ends there is not, and the
// register asked for lands in the image either way. USB reports no
// refusals at all. With --fallback-input, refused holding registers give
// way to input registers, the pair included.
bool next_ask(const Options &o, const Ask &done, const ReadOutcome &r, Ask &next) {
  if (r.answered || is_bit_table(done.table)) return false;
  if (o.words() == 1 && o.mode != Mode::Usb && tools::ask_pair_ending(o.start, done.pair_before, r.reason, r.exception)) {
    next = done;
    next.start = tools::pair_start(o.start, true);
    next.count = 2;
    next.pair_before = true;
    return true;
  }
  if (done.other_table || !falls_back(o) || !refused_table(r.reason, r.exception)) return false;
  next = first_ask(o);
  next.table = other(o.table);
  next.other_table = true;
  return true;
}

PollResult Poller::poll(std::uint8_t unit) {
  if (start(unit))
    while (collect()) {
    }
  return result_;
}

bool Poller::start(std::uint8_t unit) {
  unit_ = unit;
  if (!ensure_connected()) {
    result_ = {PollOutcome::NotConnected, o_.table, false, connect_reason_, 0, connect_os_error_};
    return false;
  }
  ask_ = first_ask(o_);
  return send();
}

std::uint16_t Poller::refresh() {
  switch (ask_.table) {
    case Table::Coils: return q_.RefreshCoils(unit_, ask_.start, ask_.count);
    case Table::Inputs: return q_.RefreshInputs(unit_, ask_.start, ask_.count);
    default: return q_.RefreshRead(unit_, ask_.start, ask_.count);
  }
}

ReadOutcome Poller::why() const {
  return {false, static_cast<Reason>(q_.LastReason()), q_.LastException()};
}

bool Poller::send() {
  if (is_bit_table(ask_.table)) {
    const std::size_t reply = (std::size_t{ask_.count} + 7) / 8 + 5;
    limit_reply_wait(8, reply);
  } else {
    q_.SetReadCmd(function_code(ask_.table));
    const std::size_t words = std::max<std::uint16_t>(ask_.count, 2);
    limit_reply_wait(8, 2 * words + 5);
  }
  // A read always starts in the sending phase, so anything but 0 is the link test failing.
  if (refresh() != 0) return settle(why());
  return true;
}

bool Poller::collect() { return settle(refresh() == 2 ? ReadOutcome{true, Reason::Ok, 0} : why()); }

bool Poller::settle(const ReadOutcome &r) {
  if (r.answered) {
    result_ = {PollOutcome::Answered, ask_.table, ask_.other_table};
    return false;
  }
  Ask next{};
  if (next_ask(o_, ask_, r, next)) {
    ask_ = next;
    return send();
  }
  // A read that timed out on a stream of MBAP frames (TCP, TLS) stays
  // collecting for its reply (unless WaitAny ended it), and a device that
  // went silent on a connection may answer on a new one; a link that closed
  // or whose TLS failed is gone. Either way the next poll starts on a new
  // connection.
  const bool gone = r.reason == Reason::Closed || r.reason == Reason::NoLink || r.reason == Reason::Tls;
  if (r.reason == Reason::Timeout ? mbap_stream(o_.mode) : gone) disconnect();
  result_ = {PollOutcome::Failed, o_.table, false, r.reason, r.exception};
  return false;
}

void Poller::prepare_device_id() {
  // A 7-byte request; the reply's own bytes tell its length, 256 at most.
  limit_reply_wait(7, 256);
}

void Poller::prepare_write(std::uint32_t words) {
  // The request carries the values; the acknowledgement is 8 bytes. The
  // library's own wait for it is that of a reply of 1024 bytes.
  limit_reply_wait(words == 1 ? 8 : 9 + 2 * std::size_t{words}, 8);
}

// -o, when given, is the reply time-out. Without it a serial port has
// mbpoll's 1 s, or the time request and reply take on a line so slow that
// they need longer, and 100 ms; the network links keep the library's own.
void Poller::limit_reply_wait(std::size_t request_bytes, std::size_t reply_bytes) {
  std::uint32_t ms = o_.timeout_ms;
  if (ms == 0 && on_serial_port(o_.mode)) {
    std::size_t chars = request_bytes + reply_bytes;
    if (o_.mode == Mode::Ascii) chars = 2 * chars + 6;  // two hex digits a byte; ':' and CR LF each
    const unsigned bits = 2u + o_.line.data_bits + (o_.line.parity == 'N' ? 0u : 1u) + (o_.line.stop_bits - 1u);
    const double ms_per_char = bits * 1000.0 / o_.baud;
    const auto line = static_cast<std::uint32_t>(std::ceil(static_cast<double>(chars) * ms_per_char + kTurnaroundMs)) +
                      kOwnConstantMs;
    ms = std::max<std::uint32_t>(kSerialTimeoutMs, static_cast<std::uint32_t>(line));
  }
  q_.SetReplyTimeout(static_cast<std::uint16_t>(std::min<std::uint32_t>(ms, 65535)));
}

}  // namespace qvx::cli

// The serial line transport: bytes on the held serial port. A reply's read
// ends when its bytes are in, the framing's interval after the last byte
// (100 ms for RTU), or N character times (at least N ms) + 100 ms after it
// began for N bytes expected (the reply time-out in place of the latter
// when one is set). What is queued before a request is thrown away, and a
// request starts only after 3.5 characters of silence on the line. A read
// sleeps while its bytes are still on the wire and takes in all that has
// come in one call; what goes beyond the piece asked for is handed on to
// the next piece.
#include "links/serial_line.hpp"

#include <algorithm>

#include "core/master_state.hpp"
#include "core/report.hpp"
#include "core/rtu_frame.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

constexpr std::uint64_t kConstantMs = 100;  // added once to the bytes expected
// No RTU frame is longer: a receive that asks for more waits for the line
// to fall silent, and there is no end of a frame to sleep towards.
constexpr std::size_t kMaxFrame = kRtuMaxFrame;

bool held(const MasterState &m) { return m.PortHandle != platform::kNoHandle; }

bool serial_ready(const MasterState &) { return true; }  // a missing port shows as a missing reply

// The most a request waits for the line to fall silent before it goes.
constexpr std::uint64_t kMostQuietWaitUs = 100'000;

// Devices take a request to begin after 3.5 characters of silence: one that
// follows the last byte sooner waits for the rest of it, and a line heard
// long enough ago costs nothing.
void await_silence(MasterState &m) {
  LineState &l = m.Line;
  if (l.heard_us == 0) return;
  const std::uint64_t now = platform::now_us();
  if (now >= l.heard_us + l.silence_us) return;
  l.heard_us = platform::serial_wait_quiet(m.PortHandle, l.heard_us, l.silence_us, now + kMostQuietWaitUs);
  l.inbox.clear();
  l.last_byte_ms = 0;
}

// Bytes came in or went out: the line was heard until then at least.
void heard(LineState &l, std::uint64_t until_us) {
  if (until_us > l.heard_us) l.heard_us = until_us;
}

Reason serial_send(MasterState &m, std::span<const std::uint8_t> frame) {
  if (!held(m)) return Reason::NoLink;
  await_silence(m);
  const std::int32_t e = platform::serial_write(m.PortHandle, frame.data(), frame.size());
  // The reply can only begin once the request has left. Many devices answer
  // at once instead of after 3.5 silent characters, so no silence is
  // counted: a read that slept past the reply's end would add to its time.
  m.Line.pace.flow_us = platform::now_us() + frame.size() * m.Line.pace.char_us;
  m.Line.pace.expect = 0;
  heard(m.Line, m.Line.pace.flow_us);
  if (e == 0) return Reason::Ok;
  if (e > 0) os_failed(m, e);
  return Reason::SendFailed;
}

std::uint64_t serial_reply_limit_ms(const MasterState &m, std::size_t expected) {
  if (m.ReplyTimeoutMs != 0) return m.ReplyTimeoutMs;
  // A millisecond a byte, as the line always allowed, or the characters'
  // real time on a slower line or a longer character.
  const std::uint64_t wire_ms = (std::uint64_t{expected} * m.Line.pace.char_us + 999) / 1000;
  return std::max<std::uint64_t>(expected, wire_ms) + kConstantMs;
}

ReplyWait serial_begin_wait(MasterState &m, std::size_t expected, std::uint64_t sent_ms) {
  // A reply of a known length: its first receive (the head, which says
  // how long the frame is) sleeps until all of it can be in. One asked for
  // as the longest frame is one only its own bytes measure (a device's
  // identification): sleeping towards that length would only delay it.
  m.Line.pace.expect = expected < kMaxFrame ? static_cast<std::uint32_t>(expected) : 0;
  const std::uint64_t limit = serial_reply_limit_ms(m, expected);
  if (sent_ms != 0) return {sent_ms + limit, m.Line.last_byte_ms, false, true};
  return {platform::now_ms() + limit};
}

Received serial_receive(MasterState &m, std::span<std::uint8_t> buf, ReplyWait &w, bool) {
  if (!held(m)) return {0, Rx::NoLink};
  std::size_t got = m.Line.inbox.take(buf);
  if (got < buf.size()) {
    platform::LinePace unpaced{};
    const std::span<std::uint8_t> room = m.Line.inbox.room();
    // Named by WaitAny, the call takes what has come and waits for nothing.
    const std::uint64_t deadline = w.now_only ? 0 : w.deadline_ms;
    std::int32_t error = 0;
    const std::size_t n = platform::serial_read_paced(
        m.PortHandle, room.data(), room.size(), buf.size() - got, deadline, &w.last_byte_ms,
        buf.size() <= kMaxFrame && !w.now_only ? m.Line.pace : unpaced, w.interval_ms, &error);
    if (error != 0) os_failed(m, error);
    if (n != 0) heard(m.Line, platform::now_us());
    m.Line.inbox.filled(n);
    got += m.Line.inbox.take(buf.subspan(got));
  }
  if (m.Line.inbox.empty()) m.Line.last_byte_ms = 0;
  return {got, got == buf.size() ? Rx::Ok : Rx::Timeout};
}

void serial_discard(MasterState &m) {
  m.Line.inbox.clear();
  m.Line.last_byte_ms = 0;
  if (held(m) && platform::serial_discard_input(m.PortHandle)) heard(m.Line, platform::now_us());
}

void serial_drop(MasterState &) {}  // a line has no stream to lose

std::int64_t serial_handle(const MasterState &m, bool *socket) {
  *socket = false;
  return platform::handle_number(m.PortHandle);
}

// Bytes found on the line join what the inbox holds; the time they came is
// what a gap in the reply is measured from.
void serial_take_in(MasterState &m) {
  if (!held(m)) return;
  Inbox &in = m.Line.inbox;
  if (in.tail == Inbox::kSize && in.head != 0) in.compact();
  const int r = platform::serial_read_now(m.PortHandle, in.bytes + in.tail, Inbox::kSize - in.tail);
  if (r > 0) {
    in.tail += static_cast<std::size_t>(r);
    m.Line.last_byte_ms = platform::now_ms();
    heard(m.Line, platform::now_us());
  }
}

std::span<const std::uint8_t> serial_in_hand(const MasterState &m) { return m.Line.inbox.held(); }

}  // namespace

void set_line_rate(MasterState &m, std::uint32_t baudrate) {
  m.Line.inbox.clear();
  m.Line.last_byte_ms = 0;
  m.Line.heard_us = 0;
  m.Line.baud = baudrate;
  time_line(m);
}

void time_line(MasterState &m) {
  // A character's bits: start, data, parity, stop.
  const std::uint64_t bits_us = std::uint64_t{m.LineSet.format.char_bits()} * 1'000'000u;
  const std::uint32_t baud = m.Line.baud;
  m.Line.pace.char_us = baud == 0 ? 0 : static_cast<std::uint32_t>((bits_us + baud - 1) / baud);
  // 3.5 characters, and above 19,200 baud the protocol's fixed 1.75 ms.
  constexpr std::uint32_t kFastSilenceUs = 1750;
  m.Line.silence_us = baud > 19200 ? kFastSilenceUs : (m.Line.pace.char_us * 7 + 1) / 2;
}

constinit const Transport serial_line{serial_ready,   serial_send,  serial_reply_limit_ms, serial_begin_wait,
                                      serial_receive, serial_discard, serial_drop,          serial_handle,
                                      serial_take_in, serial_in_hand, 0,                    Bounds::Silence};

}  // namespace qvx::links

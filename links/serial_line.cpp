// The serial line transport: bytes on the held serial port. A reply's read
// ends when its bytes are in, 100 ms after the last byte, or N + 100 ms
// after it began for N bytes expected (the reply time-out in place of the
// latter when one is set). What is queued before a request is thrown away.
// A read sleeps while its bytes are still on the wire and takes in all that
// has come in one call; what goes beyond the piece asked for is handed on
// to the next piece.
#include "links/serial_line.hpp"

#include "core/master_state.hpp"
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

Reason serial_send(MasterState &m, std::span<const std::uint8_t> frame) {
  if (!held(m)) return Reason::NoLink;
  platform::serial_write(m.PortHandle, frame.data(), frame.size());
  // The reply can only begin once the request has left. Many devices answer
  // at once instead of after 3.5 silent characters, so no silence is
  // counted: a read that slept past the reply's end would add to its time.
  m.Line.pace.flow_us = platform::now_us() + frame.size() * m.Line.pace.char_us;
  m.Line.pace.expect = 0;
  return Reason::Ok;
}

std::uint64_t serial_reply_limit_ms(const MasterState &m, std::size_t expected) {
  return m.ReplyTimeoutMs != 0 ? m.ReplyTimeoutMs : expected + kConstantMs;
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
    const std::size_t n = platform::serial_read_paced(m.PortHandle, room.data(), room.size(), buf.size() - got,
                                                      deadline, &w.last_byte_ms,
                                                      buf.size() <= kMaxFrame && !w.now_only ? m.Line.pace : unpaced);
    m.Line.inbox.filled(n);
    got += m.Line.inbox.take(buf.subspan(got));
  }
  if (m.Line.inbox.empty()) m.Line.last_byte_ms = 0;
  return {got, got == buf.size() ? Rx::Ok : Rx::Timeout};
}

void serial_discard(MasterState &m) {
  m.Line.inbox.clear();
  m.Line.last_byte_ms = 0;
  if (held(m)) platform::serial_discard_input(m.PortHandle);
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
  }
}

std::span<const std::uint8_t> serial_in_hand(const MasterState &m) { return m.Line.inbox.held(); }

}  // namespace

void set_line_rate(MasterState &m, std::uint32_t baudrate) {
  m.Line.inbox.clear();
  m.Line.last_byte_ms = 0;
  // Ten bits a character: start, eight data bits, stop.
  m.Line.pace = {baudrate == 0 ? 0 : static_cast<std::uint32_t>((10'000'000ull + baudrate - 1) / baudrate), 0};
}

constinit const Transport serial_line{serial_ready,   serial_send,  serial_reply_limit_ms, serial_begin_wait,
                                      serial_receive, serial_discard, serial_drop,          serial_handle,
                                      serial_take_in, serial_in_hand, 0,                    Bounds::Silence};

}  // namespace qvx::links

// The RTU framing on a serial line or a byte stream: unit and CRC around
// the PDU. A read's reply, and that of every operation of the rest of the
// data model, is delimited by what it says (unit, function code, then its
// byte count, its fixed length, its objects, or the fixed length of an
// exception), so it is complete as soon as its last byte is in. On a line a
// register write's receive asks for more than any reply holds and ends on
// the line's time-outs: the pacing those writes have always had (unless
// quick writes are on); a stream has no pauses, so there the
// acknowledgement is delimited by its own bytes too. An adapter's copy of
// the request ahead of the reply is skipped.
#include <algorithm>

#include "core/pdu.hpp"
#include "core/report.hpp"
#include "core/rtu_frame.hpp"
#include "links/framing.hpp"
#include "platform/platform.hpp"

namespace qvx::links {
namespace {

// The longest request: the largest write PDU in its frame.
constexpr std::size_t kMaxRequest = kMaxWritePdu + kRtuOverhead;
// A write's acknowledgement: unit, function code, two 16-bit fields, CRC.
constexpr std::size_t kWriteAckSize = 8;
// An exception reply: no reply is shorter.
constexpr std::size_t kShortest = 5;

std::size_t rtu_wrap(MasterState &, std::span<std::uint8_t> out, std::uint8_t unit,
                     std::span<const std::uint8_t> pdu, std::uint16_t *id) {
  *id = 0;  // an RTU frame carries no id: the input is flushed before each request instead
  return build_rtu_request(out, unit, pdu);
}

// Bytes of `got` that copy the start of `req`.
std::size_t common_prefix(std::span<const std::uint8_t> got, std::span<const std::uint8_t> req) {
  const std::size_t n = std::min(got.size(), req.size());
  return static_cast<std::size_t>(std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), req.begin()).first -
                                  got.begin());
}

// Takes bytes until `area` holds `want` of them or the wait ends.
bool fill(const Transport &t, MasterState &m, ReplyWait &wait, std::span<std::uint8_t> area, std::size_t &have,
          std::size_t want, Rx &end) {
  want = std::min(want, area.size());
  if (have >= want) return true;
  const Received r = t.receive(m, area.subspan(have, want - have), wait, false);
  have += r.got;
  end = r.end;
  return have >= want;
}

// Whether bytes follow the `have` already in. On a line the pause after
// them tells; a stream has none, so it gets a short look at what has come
// (a write has waited for its acknowledgement before it looks).
bool more_follows(const Transport &t, MasterState &m, ReplyWait &wait, std::span<std::uint8_t> area,
                  std::size_t &have, Rx &end) {
  constexpr std::uint64_t kLookMs = 2;
  const std::size_t before = have;
  if (t.bounds == Bounds::Silence) {
    fill(t, m, wait, area, have, have + kShortest, end);
  } else {
    ReplyWait look = wait;
    look.deadline_ms = std::min(wait.deadline_ms, platform::now_ms() + kLookMs);
    fill(t, m, look, area, have, have + kShortest, end);
  }
  if (have == before && end == Rx::Timeout) end = Rx::Ok;  // nothing more: the copy is the reply
  return have > before;
}

// The length of the frame that begins with `head`. A function code whose
// frame says nothing of its length is taken to be `expected` long on a line,
// where a pause ends it anyway; a stream has nothing to end it: 0.
std::size_t frame_length(const Transport &t, std::span<const std::uint8_t> head, std::size_t expected) {
  return rtu_frame_length(head, t.bounds == Bounds::Stream ? 0 : expected);
}

// Receives a reply of `expected` bytes, as far as its own bytes tell, into
// `area`; `start` is where it begins, past an adapter's copy of the
// request. A copy is told from the reply by the first byte that differs,
// looked for in steps no longer than the reply, so a reply is never waited
// past; a request of the reply's own length (function code 6) is its own
// acknowledgement. Returns the bytes taken in.
std::size_t take_reply(const Transport &t, MasterState &m, ReplyWait &wait, std::span<const std::uint8_t> req,
                       std::size_t expected, bool quick, std::span<std::uint8_t> area, std::size_t &start, Rx &end) {
  std::size_t have = 0;
  start = 0;
  if (!fill(t, m, wait, area, have, kShortest, end)) return have;
  const auto copying = [&] { return common_prefix(area.first(have), req) == have; };
  if (req.size() != expected && copying()) {
    if (!fill(t, m, wait, area, have, std::min(req.size(), expected), end)) return have;
    if (copying() && !fill(t, m, wait, area, have, req.size(), end)) return have;
    if (common_prefix(area.first(have), req) == req.size()) {
      start = req.size();
      if (!fill(t, m, wait, area, have, start + kShortest, end)) return have;
    }
  } else if (copying()) {
    // A reply as long as the request may be the request's own bytes (the
    // acknowledgement of function codes 5, 6 and 22): a copy is the
    // adapter's echo when another frame follows it, the reply when not. A
    // quick write does not wait to see: it takes the copy.
    if (!fill(t, m, wait, area, have, req.size(), end)) return have;
    if (common_prefix(area.first(have), req) == req.size() && !quick && more_follows(t, m, wait, area, have, end))
      start = req.size();
  }
  // The reply, as long as its own bytes say.
  for (;;) {
    const std::size_t want = start + frame_length(t, area.subspan(start, have - start), expected);
    if (have >= want || want > area.size() || !fill(t, m, wait, area, have, want, end)) return have;
  }
}

Reply judged(std::span<std::uint8_t> frame, const ReplyWanted &w) {
  const RtuFrame f = open_rtu_frame(frame);
  if (f.verdict != Verdict::Accepted) return {reason_of(f.verdict), f.verdict};
  if (f.unit != w.unit) return {Reason::BadFrame, Verdict::WrongUnit};
  return {Reason::Ok, Verdict::Accepted, false, f.pdu};
}

// One reply frame out of what the transport brings (`after`: what followed
// it), or why none came. The adapter's echo and a broken frame are traced
// here; the frame is left to the caller.
struct Taken {
  std::span<std::uint8_t> frame{};
  std::span<std::uint8_t> after{};
  Reply failed{};
};

// The frame at the start of bytes already taken in.
Taken cut_frame(const Transport &t, MasterState &m, std::span<std::uint8_t> rest, std::size_t expected) {
  const std::size_t size = frame_length(t, rest, expected);
  if (rest.empty()) return {{}, {}, {Reason::Timeout, Verdict::NoReply}};
  if (size == 0) {  // no length to go by, on a stream
    frame_received(m, rest);
    return {{}, {}, {Reason::BadFrame, Verdict::BadLength}};
  }
  if (rest.size() < size) {
    frame_received(m, rest);
    // On a line the bytes stopped in the middle of a frame: a gap no RTU
    // frame may have. On a stream the rest did not come in time.
    if (t.bounds == Bounds::Stream) return {{}, {}, {Reason::Timeout, Verdict::NoReply}};
    return {{}, {}, {Reason::BadFrame, Verdict::BadLength}};
  }
  return {rest.first(size), rest.subspan(size)};
}

Taken take_frame(const Transport &t, MasterState &m, ReplyWait &wait, std::span<const std::uint8_t> req,
                 std::size_t expected, bool paced, bool quick, std::span<std::uint8_t> area) {
  Rx end = Rx::Ok;
  std::size_t start = 0;
  std::size_t have = 0;
  if (!paced) {
    have = take_reply(t, m, wait, req, expected, quick, area, start, end);
  } else {
    fill(t, m, wait, area, have, area.size(), end);
    // A lone copy of a function code 6 request is its acknowledgement too.
    if (have > req.size() && common_prefix(area.first(have), req) == req.size()) start = req.size();
  }
  if (end == Rx::NoLink) return {{}, {}, {Reason::NoLink, Verdict::NoReply}};
  if (end == Rx::Broken) return {{}, {}, {Reason::Closed, Verdict::NoReply}};
  frame_received(m, area.first(start));  // the adapter's echo
  const std::span<std::uint8_t> rest = area.subspan(start, have - start);
  return cut_frame(t, m, rest, expected);
}

// The reply, normal or exception, of one of the reads still collecting:
// never this call's own.
bool is_collecting_reply(std::span<const std::uint8_t> frame, const Collecting &c) {
  return (c.kinds & read_kind_bit_of(frame[1])) != 0;
}

Reply rtu_receive(const Transport &t, MasterState &m, const ReplyWanted &w, std::span<std::uint8_t> area) {
  std::uint8_t req_bytes[kMaxRequest];
  const std::size_t req_size = build_rtu_request(std::span(req_bytes), w.unit, w.request);
  const std::span<const std::uint8_t> req(req_bytes, req_size);
  const bool read = w.pdu_size != 0;
  // On a line a write's limits are those of a receive of more than any
  // reply holds; paced, it also reads on until the line is quiet, while a
  // quick write ends with its acknowledgement, as a read does.
  const bool line_write = !read && t.bounds == Bounds::Silence;
  const bool paced = line_write && !w.quick;
  const std::size_t expected = read ? w.pdu_size + kRtuOverhead : kWriteAckSize;
  ReplyWait wait = t.begin_wait(m, line_write ? area.size() : expected, w.named_sent_ms);
  Taken got = take_frame(t, m, wait, req, expected, paced, w.quick, area);
  // A write that meets the reply of the read still collecting lets it go by
  // and takes its own acknowledgement after it; that read then finds none.
  if (!got.frame.empty() && is_collecting_reply(got.frame, w.collecting)) {
    stale_dropped(m, got.frame);
    const std::size_t used = static_cast<std::size_t>(got.after.data() - area.data());
    got = paced ? cut_frame(t, m, got.after, expected)
                : take_frame(t, m, wait, req, expected, false, w.quick, area.subspan(used));
  }
  if (got.frame.empty()) return got.failed;
  frame_received(m, got.frame);
  frame_received(m, got.after);  // what followed the reply belongs to none
  return judged(got.frame, w);
}

std::uint16_t rtu_write_result(Reason r) {
  switch (r) {
    case Reason::Ok: return 2;
    case Reason::Exception: return 1;
    default: return 0;  // no usable reply
  }
}

// The reply is in when the bytes, past an adapter's copy of the request,
// hold a whole frame as its own bytes measure it.
bool rtu_frame_in_hand(std::span<const std::uint8_t> got, const ReplyWanted &w) {
  std::uint8_t req[kMaxRequest];
  const std::size_t n = build_rtu_request(std::span(req), w.unit, w.request);
  if (common_prefix(got, {req, n}) == n) got = got.subspan(n);
  return !got.empty() && got.size() >= rtu_frame_length(got, w.pdu_size + kRtuOverhead);
}

}  // namespace

static_assert(kRtuOverhead <= kMaxOverhead);
// Nothing tells one reply from another: one read at a time, and what is
// queued before a request is thrown away.
constinit const Framing rtu_framing{kRtuOverhead, kMaxWriteRegs,    false,           rtu_wrap,
                                    rtu_receive,  rtu_write_result, rtu_frame_in_hand, true};

}  // namespace qvx::links

#include "links/line_reply.hpp"

#include <algorithm>

#include "core/pdu.hpp"
#include "core/report.hpp"
#include "links/late_guard.hpp"
#include "platform/platform.hpp"

namespace qvx::links {
namespace {

// The longest request frame any codec builds.
constexpr std::size_t kMaxRequest = 2 * (kMaxWritePdu + kRtuOverhead) + 3;

// Bytes of `got` that copy the start of `req`.
std::size_t common_prefix(std::span<const std::uint8_t> got, std::span<const std::uint8_t> req) {
  const std::size_t n = std::min(got.size(), req.size());
  return static_cast<std::size_t>(
      std::mismatch(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), req.begin()).first - got.begin());
}

// The acknowledgement of function codes 5, 6 and 22 is the request's own
// bytes: a copy of such a request may be the reply.
bool acknowledged_by_its_copy(std::span<const std::uint8_t> request_pdu) {
  const std::uint8_t fc = request_pdu.empty() ? 0 : request_pdu[0];
  return fc == kFcWriteCoil || fc == 6 || fc == kFcMaskWrite;
}

// One reply wait on a line: its codec, transport, the request's frame and
// what is taken in so far.
struct Take {
  const LineCodec &c;
  const Transport &t;
  MasterState &m;
  ReplyWait &wait;
  std::span<const std::uint8_t> req;
  std::size_t expected;
  std::span<std::uint8_t> area;
  std::size_t have = 0;
  std::size_t start = 0;  // where the reply begins, past the adapter's echo
  bool echoed = false;    // a whole copy of the request came first
  Rx end = Rx::Ok;

  std::size_t shortest() const { return c.frame_size(2); }  // an exception: no reply is shorter

  // Takes bytes until `area` holds `want` of them or the wait ends.
  bool fill(std::size_t want) {
    want = std::min(want, area.size());
    if (have >= want) return true;
    const Received r = t.receive(m, area.subspan(have, want - have), wait, false);
    have += r.got;
    end = r.end;
    return have >= want;
  }
  bool copying() const { return common_prefix(area.first(have), req) == have; }
  bool whole_copy() const { return have >= req.size() && common_prefix(area.first(have), req) == req.size(); }

  // The copy at the start is the adapter's echo: the reply is what follows
  // it, awaited within the wait's limit alone (the echo is a frame of its
  // own, so the pause after it is no gap in the reply).
  void skip_echo() {
    start = req.size();
    echoed = true;
    wait.last_byte_ms = 0;
  }

  // Whether bytes follow the `have` already in. On a line the pause after
  // them tells; a stream has none, so it gets a short look at what has come
  // (a write has waited for its acknowledgement before it looks).
  bool more_follows() {
    constexpr std::uint64_t kLookMs = 2;
    const std::size_t before = have;
    if (t.bounds == Bounds::Silence) {
      fill(have + shortest());
    } else {
      const std::uint64_t deadline = wait.deadline_ms;
      wait.deadline_ms = std::min(deadline, platform::now_ms() + kLookMs);
      fill(have + shortest());
      wait.deadline_ms = deadline;
    }
    if (have == before && end == Rx::Timeout) end = Rx::Ok;  // nothing more: the copy is the reply
    return have > before;
  }

  // The length of the frame at `start`. A function code whose frame says
  // nothing of its length is taken to be `expected` long on a line, where
  // a pause ends it anyway; a stream has nothing to end it: 0.
  std::size_t frame_length() const {
    return c.length(area.subspan(start, have - start), t.bounds == Bounds::Stream ? 0 : expected);
  }
};

// What a copy of a request that is acknowledged by its own bytes is: the
// echo on a line that echoes, the reply on a clean one; where the echo is
// not known yet, the echo when another frame follows it and the reply when
// not (a quick write does not wait to see).
void judge_copy(Take &k, bool quick) {
  switch (k.m.Echo.now()) {
    case LineEcho::Echoes: k.skip_echo(); return;
    case LineEcho::Clean: return;
    case LineEcho::Unknown:
      if (!quick && k.more_follows()) k.skip_echo();
      return;
  }
}

// Takes a reply of `expected` bytes, as far as its own bytes tell. A copy
// is told from the reply by the first byte that differs, looked for in
// steps no longer than the reply, so a reply is never waited past.
void take_reply(Take &k, bool self_acked, bool quick) {
  if (!k.fill(k.shortest())) return;
  if (k.copying()) {
    if (!self_acked) {
      if (!k.fill(std::min(k.req.size(), k.expected))) return;
      if (k.copying() && !k.fill(k.req.size())) return;
      if (k.whole_copy()) k.skip_echo();
    } else {
      if (!k.fill(k.req.size())) return;
      if (k.whole_copy()) judge_copy(k, quick);
    }
    if (k.echoed && !k.fill(k.start + k.shortest())) return;
  }
  // The reply, as long as its own bytes say.
  for (;;) {
    const std::size_t want = k.start + k.frame_length();
    if (k.have >= want || want - k.start > k.c.max_frame || want > k.area.size() || !k.fill(want)) return;
  }
}

// A paced write on a line reads on until the line is quiet; its copy, if
// one came first, is judged as above, and on a line known to echo the
// acknowledgement is still awaited after the echo's pause.
void take_paced(Take &k, bool self_acked) {
  k.fill(k.area.size());
  if (!k.whole_copy()) return;
  if (!self_acked) {
    if (k.have > k.req.size()) k.skip_echo();
    return;
  }
  switch (k.m.Echo.now()) {
    case LineEcho::Echoes:
      k.skip_echo();
      if (k.have == k.req.size()) k.fill(k.area.size());
      return;
    case LineEcho::Clean: return;
    case LineEcho::Unknown:
      if (k.have > k.req.size()) k.skip_echo();
      return;
  }
}

// One reply frame out of what the transport brings (`after`: what followed
// it), or why none came. The adapter's echo and a broken frame are traced
// here; the frame is left to the caller.
struct Taken {
  std::span<std::uint8_t> frame{};
  std::span<std::uint8_t> after{};
  Reply failed{};
  bool echoed = false;
};

// The frame at the start of bytes already taken in.
Taken cut_frame(const LineCodec &c, const Transport &t, MasterState &m, std::span<std::uint8_t> rest,
                std::size_t expected) {
  const std::size_t size = c.length(rest, t.bounds == Bounds::Stream ? 0 : expected);
  if (rest.empty()) return {{}, {}, {Reason::Timeout, Verdict::NoReply}};
  if (size == 0 || size > c.max_frame) {  // no length to go by on a stream, or more than any frame
    frame_received(m, rest);
    return {{}, {}, {Reason::BadFrame, Verdict::BadLength}};
  }
  if (rest.size() < size) {
    frame_received(m, rest);
    // On a line the bytes stopped in the middle of a frame: a gap no frame
    // may have. On a stream the rest did not come in time.
    if (t.bounds == Bounds::Stream) return {{}, {}, {Reason::Timeout, Verdict::NoReply}};
    return {{}, {}, {Reason::BadFrame, Verdict::BadLength}};
  }
  return {rest.first(size), rest.subspan(size)};
}

Taken take_frame(Take &k, bool paced, bool self_acked, bool quick) {
  if (!paced) take_reply(k, self_acked, quick);
  else take_paced(k, self_acked);
  if (k.end == Rx::NoLink) return {{}, {}, {Reason::NoLink, Verdict::NoReply}};
  if (k.end == Rx::Broken) return {{}, {}, {Reason::Closed, Verdict::NoReply}};
  frame_received(k.m, k.area.first(k.start));  // the adapter's echo
  Taken got = cut_frame(k.c, k.t, k.m, k.area.subspan(k.start, k.have - k.start), k.expected);
  got.echoed = k.echoed;
  return got;
}

Reply judged(const LineCodec &c, std::span<std::uint8_t> frame, const ReplyWanted &w) {
  const RtuFrame f = c.open(frame);
  if (f.verdict != Verdict::Accepted) return {reason_of(f.verdict), f.verdict};
  if (f.unit != w.unit) return {Reason::BadFrame, Verdict::WrongUnit};
  // A register read's reply on a line is more than five bytes: one that
  // carries no register (a read of none) is refused, as the line's
  // five-byte replies are.
  if (w.kind == read_kind_bit(ReadKind::Regs) && f.pdu.size() <= 2 && !(f.pdu[0] & kExceptionBit))
    return {Reason::BadFrame, Verdict::BadLength};
  return {Reason::Ok, Verdict::Accepted, false, f.pdu};
}

// The reply, normal or exception, of one of the reads still collecting:
// never this call's own.
bool is_collecting_reply(const LineCodec &c, std::span<const std::uint8_t> frame, const Collecting &cl) {
  return (cl.kinds & read_kind_bit_of(c.function_code(frame))) != 0;
}

// What a well-formed reply from the request's unit shows of the line: an
// echo when a copy came first; a clean line when a reply that is not the
// request's own bytes came without one.
void learn_echo(MasterState &m, const Taken &got, bool self_acked) {
  if (got.echoed) m.Echo.learned = LineEcho::Echoes;
  else if (!self_acked) m.Echo.learned = LineEcho::Clean;
}

}  // namespace

Reply line_receive(const LineCodec &c, const Transport &t, MasterState &m, const ReplyWanted &w,
                   std::span<std::uint8_t> area) {
  std::uint8_t req_bytes[kMaxRequest];
  const std::size_t req_size = c.build(std::span(req_bytes), w.unit, w.request);
  const bool read = w.pdu_size != 0;
  // On a line a write's limits are those of a receive of more than any
  // reply holds; paced, it also reads on until the line is quiet, while a
  // quick write ends with its acknowledgement, as a read does.
  const bool line_write = !read && t.bounds == Bounds::Silence;
  const bool paced = line_write && !w.quick;
  const bool self_acked = acknowledged_by_its_copy(w.request);
  const std::size_t expected = c.frame_size(read ? w.pdu_size : 5);
  const std::size_t limit_bytes = line_write ? area.size() : expected;
  ReplyWait wait = t.begin_wait(m, limit_bytes, w.named_sent_ms);
  note_wait(m, t.reply_limit_ms(m, limit_bytes));
  Take k{c, t, m, wait, {req_bytes, req_size}, expected, area};
  Taken got = take_frame(k, paced, self_acked, w.quick);
  // A write that meets the reply of the read still collecting lets it go by
  // and takes its own acknowledgement after it; that read then finds none.
  if (!got.frame.empty() && is_collecting_reply(c, got.frame, w.collecting)) {
    stale_dropped(m, got.frame);
    const std::size_t used = static_cast<std::size_t>(got.after.data() - area.data());
    if (paced) {
      got = cut_frame(c, t, m, got.after, expected);
    } else {
      Take again{c, t, m, wait, {req_bytes, req_size}, expected, area.subspan(used)};
      got = take_frame(again, false, self_acked, w.quick);
    }
  }
  if (got.frame.empty()) {
    fear_late_reply(m);
    return got.failed;
  }
  frame_received(m, got.frame);
  frame_received(m, got.after);  // what followed the reply belongs to none
  const Reply r = judged(c, got.frame, w);
  if (r.reason == Reason::Ok) learn_echo(m, got, self_acked);
  else fear_late_reply(m);
  return r;
}

bool line_frame_in_hand(const LineCodec &c, std::span<const std::uint8_t> got, const ReplyWanted &w) {
  std::uint8_t req[kMaxRequest];
  const std::size_t n = c.build(std::span(req), w.unit, w.request);
  if (common_prefix(got, {req, n}) == n) got = got.subspan(n);
  return !got.empty() && got.size() >= c.length(got, c.frame_size(w.pdu_size));
}

std::uint16_t line_write_result(Reason r) {
  switch (r) {
    case Reason::Ok: return 2;
    case Reason::Exception: return 1;
    default: return 0;  // no usable reply
  }
}

}  // namespace qvx::links

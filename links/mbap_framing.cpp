// The MBAP framing on a stream or on datagrams: each request carries a
// transaction id of its own, counting up per connection. On a stream each
// reply is delimited by its header; a datagram must be one whole frame. Only
// the frame with the request's id answers it; frames of other transactions
// (late replies, unsolicited ones) are dropped, within the one limit of the
// wait. A call that meets the reply of a read still being collected (a
// write, another exchange, or a read of another table) keeps it for that
// read's next collecting call.
#include <cstring>

#include "core/mbap_frame.hpp"
#include "core/pdu.hpp"
#include "core/report.hpp"
#include "links/framing.hpp"
#include "links/link.hpp"

namespace qvx::links {
namespace {

// The reply of a read still being collected that another call met first.
struct Held {
  std::uint8_t bytes[kReplyArea];
  std::size_t len = 0;
};

struct State {
  std::uint16_t last_tid = 0;  // of the last request on this connection; the first gets 1
  Held held[kReadKinds];       // one per read: registers, coils, discrete inputs
};
constinit State state{};

void forget_held() {
  for (Held &h : state.held) h.len = 0;
}

Held &held_for(ReadKind k) { return state.held[static_cast<std::size_t>(k)]; }

// The slot of the read whose read_kind_bit is `bit`.
QVX_HOT Held &held_for_bit(std::uint8_t bit) {
  std::size_t k = 0;
  while (k + 1 < kReadKinds && read_kind_bit(static_cast<ReadKind>(k)) != bit) ++k;
  return state.held[k];
}

QVX_HOT std::span<std::uint8_t> pdu_of(std::span<std::uint8_t> frame) { return frame.subspan(kMbapHeaderSize); }

// The link is gone, or its stream can no longer be read frame by frame: the
// read stays collecting and finds the link closed on its next call.
Reply lost(Reason r) {
  forget_held();
  return {r, Verdict::NoReply, true};
}
Reply dropped(const Transport &t, Reason r, std::span<const std::uint8_t> partial) {
  frame_received(partial);
  t.drop();
  return lost(r);
}

// A whole frame with the request's transaction id.
QVX_HOT Reply opened(std::span<std::uint8_t> frame, const ReplyWanted &w) {
  if (mbap_protocol(frame) != 0) return {Reason::BadFrame, Verdict::BadHeader};
  if (frame[6] != w.unit) return {Reason::BadFrame, Verdict::WrongUnit};
  return {Reason::Ok, Verdict::Accepted, false, pdu_of(frame)};
}

// One whole frame, or why none came (`failed` then holds the reply to give).
struct Taken {
  std::span<std::uint8_t> frame{};
  Reply failed{};
};

// Off a stream: the header, then as many bytes as it says. A stream that
// stops or breaks in the middle of a frame cannot be read on.
QVX_HOT Taken take_streamed(const Transport &t, ReplyWait &wait, std::span<std::uint8_t> area) {
  const Received header = t.receive(area.first(kMbapHeaderSize), wait, false);
  if (header.end == Rx::Broken) return {{}, lost(Reason::Closed)};
  if (header.end != Rx::Ok) {
    if (header.got == 0) return {{}, {Reason::Timeout, Verdict::NoReply, true}};
    return {{}, dropped(t, Reason::Timeout, area.first(header.got))};  // half a header
  }
  const int rest = mbap_remaining(area.first(kMbapHeaderSize), area.size());
  if (rest < 0) return {{}, dropped(t, Reason::BadFrame, area.first(kMbapHeaderSize))};
  const std::span<std::uint8_t> frame = area.first(kMbapHeaderSize + static_cast<std::size_t>(rest));
  const Received body = t.receive(pdu_of(frame), wait, true);
  if (body.end == Rx::Broken) {
    frame_received(area.first(kMbapHeaderSize + body.got));
    return {{}, lost(Reason::Closed)};
  }
  if (body.end != Rx::Ok) return {{}, dropped(t, Reason::Timeout, area.first(kMbapHeaderSize + body.got))};
  return {frame};
}

// One datagram, which must be one whole frame. A datagram can be lost, so a
// wait that runs out ends the request: the next call sends afresh. Nothing
// here can lose the framing, and the link stays.
Taken take_datagram(const Transport &t, ReplyWait &wait, std::span<std::uint8_t> area) {
  const Received d = t.receive(area, wait, false);
  switch (d.end) {
    case Rx::Ok: break;
    case Rx::NoLink: return {{}, {Reason::NoLink, Verdict::NoReply}};
    case Rx::Refused: return {{}, {Reason::NotFound, Verdict::NoReply}};
    default: return {{}, {Reason::Timeout, Verdict::NoReply}};
  }
  const std::span<std::uint8_t> frame = area.first(d.got);
  const int rest = mbap_remaining(frame, area.size());
  if (rest < 0 || frame.size() != kMbapHeaderSize + static_cast<std::size_t>(rest)) {
    frame_received(frame);
    return {{}, {Reason::BadFrame, Verdict::BadLength}};
  }
  return {frame};
}

QVX_HOT Reply mbap_receive(const Transport &t, const ReplyWanted &w, std::span<std::uint8_t> area) {
  if (w.kind != 0) {
    Held &mine = held_for_bit(w.kind);
    const std::size_t n = mine.len;
    mine.len = 0;
    if (n != 0 && n <= area.size() && mbap_tid({mine.bytes, n}) == w.id) {
      std::memcpy(area.data(), mine.bytes, n);
      return opened(area.first(n), w);
    }
  }
  const bool datagrams = t.bounds == Bounds::Message;
  ReplyWait wait = t.begin_wait(0);
  for (;;) {
    // Called directly, not through a pointer, so the stream's take folds in
    // here: one return fewer after the blocking receive.
    const Taken got = datagrams ? take_datagram(t, wait, area) : take_streamed(t, wait, area);
    if (got.frame.empty()) return got.failed;
    const std::span<std::uint8_t> frame = got.frame;
    const std::uint16_t tid = mbap_tid(frame);
    if (tid == w.id) {
      frame_received(frame);
      return opened(frame, w);
    }
    ReadKind theirs{};
    if (w.collecting.find(tid, &theirs) && frame.size() <= sizeof(Held::bytes)) {
      frame_received(frame);
      Held &h = held_for(theirs);
      std::memcpy(h.bytes, frame.data(), frame.size());
      h.len = frame.size();
    } else {
      stale_dropped(frame);
    }
  }
}

QVX_HOT std::size_t mbap_wrap(std::span<std::uint8_t> out, std::uint8_t unit, std::span<const std::uint8_t> pdu,
                              std::uint16_t *id) {
  const auto tid = static_cast<std::uint16_t>(state.last_tid + 1);
  const std::size_t n = build_tcp_request(out, unit, pdu, tid);
  if (n != 0) state.last_tid = tid;
  *id = tid;
  return n;
}

std::uint16_t mbap_write_result(Reason r) { return r == Reason::Ok ? 2 : 1; }

void mbap_forget() {
  state.last_tid = 0;
  forget_held();
}

}  // namespace

static_assert(kMbapHeaderSize <= kMaxOverhead);
// The length byte written counts unit and PDU: 7 + 2n <= 255.
// Replies carry their request's transaction id: a read may go out while
// another read's reply is due, and nothing queued needs dropping.
constinit const Framing mbap_framing{kMbapHeaderSize, 124,          true,       mbap_wrap,
                                     mbap_receive,    mbap_write_result, mbap_forget, false};

}  // namespace qvx::links

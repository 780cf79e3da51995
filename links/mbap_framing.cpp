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
#include "platform/platform.hpp"

namespace qvx::links {
namespace {

void forget_held(MasterState &m) {
  for (std::size_t &len : m.Held.len) len = 0;
}

// The slot of the read whose read_kind_bit is `bit`.
QVX_HOT std::size_t held_slot(std::uint8_t bit) {
  std::size_t k = 0;
  while (k + 1 < kReadKinds && read_kind_bit(static_cast<ReadKind>(k)) != bit) ++k;
  return k;
}

QVX_HOT std::span<std::uint8_t> pdu_of(std::span<std::uint8_t> frame) { return frame.subspan(kMbapHeaderSize); }

// The link is gone, or its stream can no longer be read frame by frame: the
// read stays collecting and finds the link closed on its next call.
Reply lost(MasterState &m, Reason r) {
  forget_held(m);
  return {r, Verdict::NoReply, true};
}
Reply dropped(const Transport &t, MasterState &m, Reason r, std::span<const std::uint8_t> partial) {
  frame_received(m, partial);
  t.drop(m);
  return lost(m, r);
}

// A whole frame with the request's transaction id.
QVX_HOT Reply opened(std::span<std::uint8_t> frame, const ReplyWanted &w) {
  if (mbap_protocol(frame) != 0) return {Reason::BadFrame, Verdict::BadHeader};
  if (frame[6] != w.unit) return {Reason::BadFrame, Verdict::WrongUnit};
  return {Reason::Ok, Verdict::Accepted, false, pdu_of(frame)};
}

// Why a stream that a receive found gone is gone: closed or reset by the
// peer, or a secure channel that failed.
Reason gone(Rx end) { return end == Rx::Insecure ? Reason::Tls : Reason::Closed; }

// One whole frame, or why none came (`failed` then holds the reply to give).
struct Taken {
  std::span<std::uint8_t> frame{};
  Reply failed{};
};

// Off a stream: the header, then as many bytes as it says. A stream that
// stops or breaks in the middle of a frame cannot be read on.
QVX_HOT Taken take_streamed(const Transport &t, MasterState &m, ReplyWait &wait, std::span<std::uint8_t> area) {
  const Received header = t.receive(m, area.first(kMbapHeaderSize), wait, false);
  if (header.end == Rx::Broken || header.end == Rx::Insecure) return {{}, lost(m, gone(header.end))};
  if (header.end != Rx::Ok) {
    if (header.got == 0) return {{}, {Reason::Timeout, Verdict::NoReply, true}};
    return {{}, dropped(t, m, Reason::Timeout, area.first(header.got))};  // half a header
  }
  const int rest = mbap_remaining(area.first(kMbapHeaderSize), area.size());
  if (rest < 0) return {{}, dropped(t, m, Reason::BadFrame, area.first(kMbapHeaderSize))};
  const std::span<std::uint8_t> frame = area.first(kMbapHeaderSize + static_cast<std::size_t>(rest));
  const Received body = t.receive(m, pdu_of(frame), wait, true);
  if (body.end == Rx::Broken || body.end == Rx::Insecure) {
    frame_received(m, area.first(kMbapHeaderSize + body.got));
    return {{}, lost(m, gone(body.end))};
  }
  if (body.end != Rx::Ok) return {{}, dropped(t, m, Reason::Timeout, area.first(kMbapHeaderSize + body.got))};
  return {frame};
}

// One datagram, which must be one whole frame. A datagram can be lost, so a
// wait that runs out ends the request: the next call sends afresh. Nothing
// here can lose the framing, and the link stays.
Taken take_datagram(const Transport &t, MasterState &m, ReplyWait &wait, std::span<std::uint8_t> area) {
  const Received d = t.receive(m, area, wait, false);
  switch (d.end) {
    case Rx::Ok: break;
    case Rx::NoLink: return {{}, {Reason::NoLink, Verdict::NoReply}};
    case Rx::Refused: return {{}, {Reason::NotFound, Verdict::NoReply}};
    default: return {{}, {Reason::Timeout, Verdict::NoReply}};
  }
  const std::span<std::uint8_t> frame = area.first(d.got);
  const int rest = mbap_remaining(frame, area.size());
  if (rest < 0 || frame.size() != kMbapHeaderSize + static_cast<std::size_t>(rest)) {
    frame_received(m, frame);
    return {{}, {Reason::BadFrame, Verdict::BadLength}};
  }
  return {frame};
}

bool mbap_frame_in_hand(std::span<const std::uint8_t> got, const ReplyWanted &w);

// A call WaitAny named takes only whole frames: a frame still coming stays
// where it is while the limit lasts, for the next call.
bool still_coming(const Transport &t, MasterState &m, const ReplyWait &wait, const ReplyWanted &w) {
  // A connection found closed or broken is taken up by the receive.
  if (!wait.now_only || t.bounds == Bounds::Message || m.Sock.failed) return false;
  if (mbap_frame_in_hand(t.in_hand(m), w)) return false;  // nothing to look for
  t.take_in(m);
  return !mbap_frame_in_hand(t.in_hand(m), w) && platform::now_ms() < wait.deadline_ms;
}

QVX_HOT Reply mbap_receive(const Transport &t, MasterState &m, const ReplyWanted &w, std::span<std::uint8_t> area) {
  if (w.kind != 0) {
    const std::size_t k = held_slot(w.kind);
    const std::size_t n = m.Held.len[k];
    m.Held.len[k] = 0;
    if (n != 0 && n <= area.size() && mbap_tid({m.Img->HeldBytes[k], n}) == w.id) {
      std::memcpy(area.data(), m.Img->HeldBytes[k], n);
      return opened(area.first(n), w);
    }
  }
  const bool datagrams = t.bounds == Bounds::Message;
  ReplyWait wait = t.begin_wait(m, 0, w.named_sent_ms);
  for (;;) {
    if (still_coming(t, m, wait, w)) return {Reason::Timeout, Verdict::NoReply, true};
    // Called directly, not through a pointer, so the stream's take folds in
    // here: one return fewer after the blocking receive.
    const Taken got = datagrams ? take_datagram(t, m, wait, area) : take_streamed(t, m, wait, area);
    if (got.frame.empty()) return got.failed;
    const std::span<std::uint8_t> frame = got.frame;
    const std::uint16_t tid = mbap_tid(frame);
    if (tid == w.id) {
      frame_received(m, frame);
      return opened(frame, w);
    }
    ReadKind theirs{};
    if (w.collecting.find(tid, &theirs) && frame.size() <= kHeldReplySize) {
      frame_received(m, frame);
      const auto k = static_cast<std::size_t>(theirs);
      std::memcpy(m.Img->HeldBytes[k], frame.data(), frame.size());
      m.Held.len[k] = frame.size();
    } else {
      stale_dropped(m, frame);
    }
  }
}

QVX_HOT std::size_t mbap_wrap(MasterState &m, std::span<std::uint8_t> out, std::uint8_t unit,
                              std::span<const std::uint8_t> pdu, std::uint16_t *id) {
  const auto tid = static_cast<std::uint16_t>(m.Held.last_tid + 1);
  const std::size_t n = build_tcp_request(out, unit, pdu, tid);
  if (n != 0) m.Held.last_tid = tid;
  *id = tid;
  return n;
}

std::uint16_t mbap_write_result(Reason r) { return r == Reason::Ok ? 2 : 1; }

// A whole frame is in hand once its header and the length it gives are (a
// header that cannot start a frame ends the wait too: the stream is broken).
bool mbap_frame_in_hand(std::span<const std::uint8_t> got, const ReplyWanted &) {
  if (got.size() < kMbapHeaderSize) return false;
  const int rest = mbap_remaining(got.first(kMbapHeaderSize), kReplyArea);
  return rest < 0 || got.size() >= kMbapHeaderSize + static_cast<std::size_t>(rest);
}

}  // namespace

static_assert(kMbapHeaderSize <= kMaxOverhead);
// The length byte written counts unit and PDU: 7 + 2n <= 255.
// Replies carry their request's transaction id: a read may go out while
// another read's reply is due, and nothing queued needs dropping.
constinit const Framing mbap_framing{kMbapHeaderSize, 124,          true,       mbap_wrap,
                                     mbap_receive,    mbap_write_result, mbap_frame_in_hand, false};

}  // namespace qvx::links

// A link that is a framing on a transport: the request PDU framed and sent
// after whatever was queued has been thrown away, the reply received and
// opened by the framing, its PDU judged alike for all.
#include <algorithm>

#include "core/master_state.hpp"
#include "core/pdu.hpp"
#include "core/pdu_judge.hpp"
#include "core/register_image.hpp"
#include "core/report.hpp"
#include "links/framing.hpp"
#include "links/late_guard.hpp"
#include "links/link.hpp"
#include "links/transport.hpp"
#include "platform/platform.hpp"

namespace qvx::links {
namespace {

// The longest request frame: the largest write PDU in the largest framing.
constexpr std::size_t kMaxRequestFrame = kMaxOverhead + kMaxWritePdu;

QVX_HOT bool framed_ready(const Link &l, MasterState &m) { return l.transport->ready(m); }

QVX_HOT bool framed_read_fits(const Link &l, const ReadRequest &r) {
  return reply_pdu_size(r.fc, r.count) + l.framing->overhead <= kReplyArea && image_fits(r.start, r.count);
}

// Frames and sends one request: Ok, SendFailed or NoLink.
QVX_HOT Reason send_request(const Link &l, MasterState &m, std::uint8_t unit, std::span<const std::uint8_t> pdu,
                            std::uint16_t *id) {
  std::uint8_t frame[kMaxRequestFrame];
  const std::size_t n = l.framing->wrap(m, std::span(frame), unit, pdu, id);
  if (n == 0) return Reason::Refused;
  if (l.framing->drops_queued) {
    await_late_reply(*l.transport, m);
    l.transport->discard(m);
  }
  const Reason sent = l.transport->send(m, {frame, n});
  if (sent == Reason::Ok) frame_sent(m, {frame, n});
  return sent;
}

// A reply the framing did not hand on for judging, counted.
Reason unjudged(MasterState &m, const Reply &reply) {
  tally(m, reply.reason);
  return reply.reason;
}

// The reply frame a read's request asks for, in bytes.
std::size_t reply_frame_size(const Link &l, const PendingRead &p) {
  return reply_pdu_size(p.fc, p.count) + l.framing->overhead;
}

// Arrays are passed as spelt-out spans: GCC 12 does not convert them in a
// call through a function pointer.
QVX_HOT SendResult framed_read_send(const Link &l, MasterState &m, const ReadRequest &r) {
  std::uint8_t pdu[kReadPduSize];
  build_read_pdu(pdu, r.fc, r.start, r.count);
  SendResult s{Reason::Ok};
  s.reason = send_request(l, m, r.unit, std::span(pdu), &s.id);
  return s;
}

Due framed_due(const Link &l, MasterState &m, const PendingRead &p, std::uint64_t now);
bool reply_in_hand(const Link &l, MasterState &m, const PendingRead &p);

QVX_HOT CollectResult framed_read_collect(const Link &l, MasterState &m, const ReadRequest &r,
                                          std::span<std::uint8_t, kReplyArea> area) {
  std::uint8_t pdu[kReadPduSize];
  build_read_pdu(pdu, r.fc, r.start, r.count);
  const ReplyWanted wanted{r.unit,   std::span(pdu), r.id, reply_pdu_size(r.fc, r.count), read_kind_bit_of(r.fc),
                           r.others, false,          r.named_sent_ms};
  // Named by WaitAny, a call whose reply is not in yet stays collecting,
  // having waited for nothing and taken nothing.
  if (r.named_sent_ms != 0) {
    const PendingRead p{r.unit, r.fc, r.start, r.count, r.id, r.named_sent_ms};
    // WaitAny's wait took in what came: look at the link again only when
    // that is not yet a whole reply.
    const std::uint64_t now = platform::now_ms();
    if (framed_due(l, m, p, now).kind != Due::Ready || !reply_in_hand(l, m, p)) {
      l.transport->take_in(m);
      if (framed_due(l, m, p, platform::now_ms()).kind == Due::Waiting)
        return {Collect::Pending, Reason::Timeout, {Verdict::NoReply}};
    }
  }
  const Reply reply = l.framing->receive(*l.transport, m, wanted, area);
  if (reply.reason != Reason::Ok) {
    bool pending = reply.may_follow;
    // Named by WaitAny, a call that found no reply yet waits on only while
    // the limit counted from the request lasts.
    if (r.named_sent_ms != 0 && reply.reason == Reason::Timeout) {
      const std::uint64_t limit = l.transport->reply_limit_ms(m, reply_pdu_size(r.fc, r.count) + l.framing->overhead);
      pending = platform::now_ms() < r.named_sent_ms + limit;
    }
    return {pending ? Collect::Pending : Collect::Rejected, unjudged(m, reply), {reply.verdict}};
  }
  const Judgement j = judge_read_reply(reply.pdu, r.fc, r.count);
  const Reason why = reason_of(j.verdict);
  tally(m, why);
  return {j.verdict == Verdict::Accepted ? Collect::Accepted : Collect::Rejected, why, j};
}

WriteOutcome framed_write(const Link &l, MasterState &m, const WriteRequest &w) {
  std::uint16_t id = 0;
  const Reason sent = send_request(l, m, w.unit, w.pdu, &id);
  if (sent != Reason::Ok) return {0, sent};
  const bool quick = m.QuickWrites;
  if (l.transport->ack_pause_ms != 0 && !quick) platform::sleep_ms(l.transport->ack_pause_ms);
  std::uint8_t area[kReplyArea];
  const ReplyWanted wanted{w.unit, w.pdu, id, 0, 0, w.collecting, quick};
  const Reply reply = l.framing->receive(*l.transport, m, wanted, std::span(area));
  if (reply.reason != Reason::Ok) {
    const Reason why = unjudged(m, reply);
    return {l.framing->write_result(why), why, {reply.verdict}};
  }
  const Judgement j = judge_write_reply(reply.pdu, w.pdu);
  const Reason why = reason_of(j.verdict);
  tally(m, why);
  return {l.framing->write_result(why), why, j};
}

std::uint16_t framed_max_write_regs(const Link &l) { return l.framing->max_write_regs; }

Exchanged framed_exchange(const Link &l, MasterState &m, const ExchangeRequest &x,
                          std::span<std::uint8_t, kReplyArea> area) {
  std::uint16_t id = 0;
  const Reason sent = send_request(l, m, x.unit, x.pdu, &id);
  if (sent != Reason::Ok) return {sent};
  // The coil and mask writes are paced as the register writes are, and quick as they are.
  const bool quick = x.paced && m.QuickWrites;
  if (x.paced && !quick && l.transport->ack_pause_ms != 0) platform::sleep_ms(l.transport->ack_pause_ms);
  const ReplyWanted wanted{x.unit, x.pdu, id, x.reply_pdu_size, 0, x.collecting, quick};
  const Reply reply = l.framing->receive(*l.transport, m, wanted, area);
  if (reply.reason != Reason::Ok) return {unjudged(m, reply), true, reply.verdict};
  return {Reason::Ok, true, Verdict::Accepted, reply.pdu};
}

// Every function code is a PDU like any other to a framing.
bool framed_carries(const Link &, std::uint8_t) { return true; }

bool framed_overlaps(const Link &l) { return l.framing->overlaps; }

// A read can be collected at once when the link has gone, when its whole
// reply frame (or a datagram, or a broken stream) is in hand, or when its
// limit, counted from the request, has passed; on a line also when a reply
// that began stopped for longer than a frame may pause.
Due framed_due(const Link &l, MasterState &m, const PendingRead &p, std::uint64_t now) {
  bool socket = false;
  if (l.transport->handle(m, &socket) < 0) return {Due::Idle};  // nothing held: nothing can come
  if (socket && m.Sock.failed) return {Due::Ready};
  if (reply_in_hand(l, m, p)) return {Due::Ready};
  std::uint64_t due = p.sent_ms + l.transport->reply_limit_ms(m, reply_frame_size(l, p));
  if (l.transport->bounds == Bounds::Silence && m.Line.last_byte_ms != 0)
    due = std::min<std::uint64_t>(due, m.Line.last_byte_ms + platform::kSerialIntervalMs);
  if (now >= due) return {Due::Ready};
  return {Due::Waiting, due};
}

// A whole frame is in hand: kept by another call, a datagram, or the bytes
// taken in so far.
bool reply_in_hand(const Link &l, MasterState &m, const PendingRead &p) {
  if (m.Held.len[static_cast<std::size_t>(read_kind_of(p.fc))] != 0) return true;  // another call met it
  const std::span<const std::uint8_t> got = l.transport->in_hand(m);
  if (got.empty()) return false;
  if (l.transport->bounds == Bounds::Message) return true;  // a datagram is whole
  std::uint8_t pdu[kReadPduSize];
  build_read_pdu(pdu, p.fc, p.start, p.count);
  const ReplyWanted w{p.unit, std::span(pdu), p.id, reply_pdu_size(p.fc, p.count), read_kind_bit_of(p.fc), {}};
  return l.framing->frame_in_hand(got, w);
}

void framed_take_in(const Link &l, MasterState &m) { l.transport->take_in(m); }

}  // namespace

constinit const LinkOps framed_ops{framed_ready,    framed_read_fits,      framed_read_send, framed_read_collect,
                                   framed_write,    framed_max_write_regs, framed_exchange,  framed_carries,
                                   framed_overlaps, framed_due,            framed_take_in};

}  // namespace qvx::links

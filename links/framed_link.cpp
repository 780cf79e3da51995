// A link that is a framing on a transport: the request PDU framed and sent
// after whatever was queued has been thrown away, the reply received and
// opened by the framing, its PDU judged alike for all.
#include "core/master_state.hpp"
#include "core/pdu.hpp"
#include "core/pdu_judge.hpp"
#include "core/register_image.hpp"
#include "core/report.hpp"
#include "links/framing.hpp"
#include "links/link.hpp"
#include "links/transport.hpp"
#include "platform/platform.hpp"

namespace qvx::links {
namespace {

// The longest request frame: the largest write PDU in the largest framing.
constexpr std::size_t kMaxRequestFrame = kMaxOverhead + kMaxWritePdu;

QVX_HOT bool framed_ready(const Link &l) { return l.transport->ready(); }

QVX_HOT bool framed_read_fits(const Link &l, const ReadRequest &r) {
  return reply_pdu_size(r.fc, r.count) + l.framing->overhead <= kReplyArea && image_fits(r.start, r.count);
}

// Frames and sends one request: Ok, SendFailed or NoLink.
QVX_HOT Reason send_request(const Link &l, std::uint8_t unit, std::span<const std::uint8_t> pdu, std::uint16_t *id) {
  std::uint8_t frame[kMaxRequestFrame];
  const std::size_t n = l.framing->wrap(std::span(frame), unit, pdu, id);
  if (n == 0) return Reason::Refused;
  if (l.framing->drops_queued) l.transport->discard();
  const Reason sent = l.transport->send({frame, n});
  if (sent == Reason::Ok) frame_sent({frame, n});
  return sent;
}

// A reply the framing did not hand on for judging, counted.
Reason unjudged(const Reply &reply) {
  tally(reply.reason);
  return reply.reason;
}

// Arrays are passed as spelt-out spans: GCC 12 does not convert them in a
// call through a function pointer.
QVX_HOT SendResult framed_read_send(const Link &l, const ReadRequest &r) {
  std::uint8_t pdu[kReadPduSize];
  build_read_pdu(pdu, r.fc, r.start, r.count);
  SendResult s{Reason::Ok};
  s.reason = send_request(l, r.unit, std::span(pdu), &s.id);
  return s;
}

QVX_HOT CollectResult framed_read_collect(const Link &l, const ReadRequest &r,
                                          std::span<std::uint8_t, kReplyArea> area) {
  std::uint8_t pdu[kReadPduSize];
  build_read_pdu(pdu, r.fc, r.start, r.count);
  const ReplyWanted wanted{r.unit, std::span(pdu), r.id, reply_pdu_size(r.fc, r.count), read_kind_bit_of(r.fc),
                           r.others};
  const Reply reply = l.framing->receive(*l.transport, wanted, area);
  if (reply.reason != Reason::Ok)
    return {reply.may_follow ? Collect::Pending : Collect::Rejected, unjudged(reply), {reply.verdict}};
  const Judgement j = judge_read_reply(reply.pdu, r.fc, r.count);
  const Reason why = reason_of(j.verdict);
  tally(why);
  return {j.verdict == Verdict::Accepted ? Collect::Accepted : Collect::Rejected, why, j};
}

WriteOutcome framed_write(const Link &l, const WriteRequest &w) {
  std::uint16_t id = 0;
  const Reason sent = send_request(l, w.unit, w.pdu, &id);
  if (sent != Reason::Ok) return {0, sent};
  const bool quick = master.QuickWrites;
  if (l.transport->ack_pause_ms != 0 && !quick) platform::sleep_ms(l.transport->ack_pause_ms);
  std::uint8_t area[kReplyArea];
  const ReplyWanted wanted{w.unit, w.pdu, id, 0, 0, w.collecting, quick};
  const Reply reply = l.framing->receive(*l.transport, wanted, std::span(area));
  if (reply.reason != Reason::Ok) {
    const Reason why = unjudged(reply);
    return {l.framing->write_result(why), why, {reply.verdict}};
  }
  const Judgement j = judge_write_reply(reply.pdu, w.pdu);
  const Reason why = reason_of(j.verdict);
  tally(why);
  return {l.framing->write_result(why), why, j};
}

std::uint16_t framed_max_write_regs(const Link &l) { return l.framing->max_write_regs; }

Exchanged framed_exchange(const Link &l, const ExchangeRequest &x, std::span<std::uint8_t, kReplyArea> area) {
  std::uint16_t id = 0;
  const Reason sent = send_request(l, x.unit, x.pdu, &id);
  if (sent != Reason::Ok) return {sent};
  // The coil and mask writes are paced as the register writes are, and quick as they are.
  const bool quick = x.paced && master.QuickWrites;
  if (x.paced && !quick && l.transport->ack_pause_ms != 0) platform::sleep_ms(l.transport->ack_pause_ms);
  const ReplyWanted wanted{x.unit, x.pdu, id, x.reply_pdu_size, 0, x.collecting, quick};
  const Reply reply = l.framing->receive(*l.transport, wanted, area);
  if (reply.reason != Reason::Ok) return {unjudged(reply), true, reply.verdict};
  return {Reason::Ok, true, Verdict::Accepted, reply.pdu};
}

// Every function code is a PDU like any other to a framing.
bool framed_carries(const Link &, std::uint8_t) { return true; }

bool framed_overlaps(const Link &l) { return l.framing->overlaps; }

}  // namespace

constinit const LinkOps framed_ops{framed_ready,    framed_read_fits,      framed_read_send, framed_read_collect,
                                   framed_write,    framed_max_write_regs, framed_exchange,  framed_carries,
                                   framed_overlaps};

}  // namespace qvx::links

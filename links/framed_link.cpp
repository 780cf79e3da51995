// A link that is a framing on a transport: the request PDU framed and sent,
// the reply received and opened by the framing, its PDU judged alike for all.
#include "core/pdu.hpp"
#include "core/pdu_judge.hpp"
#include "core/register_image.hpp"
#include "links/framing.hpp"
#include "links/link.hpp"
#include "links/transport.hpp"
#include "platform/platform.hpp"

namespace qvx::links {
namespace {

// The longest request frame: the largest write PDU in the largest framing.
constexpr std::size_t kMaxRequestFrame = kMaxOverhead + kMaxWritePdu;

bool framed_ready(const Link &l) { return l.transport->ready(); }

bool framed_read_fits(const Link &l, const ReadRequest &r) {
  return read_reply_pdu_size(r.count) + l.framing->overhead <= kReplyArea && image_fits(r.start, r.count);
}

// Arrays are passed as spelt-out spans: GCC 12 does not convert them in a
// call through a function pointer.
bool framed_read_send(const Link &l, const ReadRequest &r) {
  std::uint8_t pdu[kReadPduSize];
  build_read_pdu(pdu, r.fc, r.start, r.count);
  std::uint8_t frame[kMaxRequestFrame];
  const std::size_t n = l.framing->wrap(std::span(frame), r.unit, std::span(pdu));
  return n != 0 && l.transport->send({frame, n});
}

CollectResult framed_read_collect(const Link &l, const ReadRequest &r,
                                  std::span<std::uint8_t, kReplyArea> area) {
  const Reply reply = l.framing->receive(*l.transport, {r.fc, read_reply_pdu_size(r.count), false}, area);
  if (reply.status != Rx::Ok) return {Collect::Pending, {Verdict::NoReply}};
  if (reply.verdict != Verdict::Accepted) return {Collect::Rejected, {reply.verdict}};
  const Judgement j = judge_read_reply(reply.pdu, r.fc, r.count);
  return {j.verdict == Verdict::Accepted ? Collect::Accepted : Collect::Rejected, j};
}

WriteOutcome framed_write(const Link &l, const WriteRequest &w) {
  std::uint8_t frame[kMaxRequestFrame];
  const std::size_t n = l.framing->wrap(std::span(frame), w.unit, w.pdu);
  if (n == 0 || !l.transport->send({frame, n})) return {0};
  if (l.transport->ack_pause_ms != 0) platform::sleep_ms(l.transport->ack_pause_ms);
  std::uint8_t area[kReplyArea] = {};
  const Reply reply = l.framing->receive(*l.transport, {w.pdu[0], 0, w.read_collecting}, std::span(area));
  Judgement j{Verdict::NoReply};
  if (reply.status == Rx::Ok && reply.verdict != Verdict::Accepted) j = {reply.verdict};
  else if (reply.status == Rx::Ok) j = judge_write_reply(reply.pdu, w.pdu);
  return {l.framing->write_result(j), j};
}

std::uint16_t framed_max_write_regs(const Link &l) { return l.framing->max_write_regs; }

}  // namespace

constinit const LinkOps framed_ops{framed_ready, framed_read_fits, framed_read_send, framed_read_collect,
                                   framed_write, framed_max_write_regs};

}  // namespace qvx::links

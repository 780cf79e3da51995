// The RTU framing on any transport: unit and CRC around the PDU. A reply is
// what one receive brings; it ends by count or by the transport's time-outs.
#include "core/pdu.hpp"
#include "core/rtu_frame.hpp"
#include "links/framing.hpp"

namespace qvx::links {
namespace {

std::size_t rtu_wrap(std::span<std::uint8_t> out, std::uint8_t unit, std::span<const std::uint8_t> pdu) {
  return build_rtu_request(out, unit, pdu);
}

Reply rtu_receive(const Transport &t, const ReplyWanted &w, std::span<std::uint8_t> area) {
  // A read asks for its whole reply. A write asks for more than any reply
  // holds, so its receive ends on the time-outs: the pacing writes have
  // always had.
  const std::size_t want = w.pdu_size != 0 ? w.pdu_size + kRtuOverhead : area.size();
  const Received r = t.receive(area.first(want), kOwnWait, false);
  if (r.end == Rx::Broken) return {Rx::Broken};
  const RtuFrame f = open_rtu_frame(area.first(r.got));
  return {Rx::Ok, f.verdict, f.pdu};
}

// 0 when no usable reply came. An acknowledgement too short for its echo
// still counts here, as it always has on the serial line.
std::uint16_t rtu_write_result(const Judgement &j) {
  switch (j.verdict) {
    case Verdict::Accepted:
    case Verdict::BadEcho: return 2;
    case Verdict::Exception: return 1;
    default: return 0;
  }
}

void rtu_forget() {}  // nothing is kept between calls

}  // namespace

static_assert(kRtuOverhead <= kMaxOverhead);
constinit const Framing rtu_framing{kRtuOverhead, kMaxWriteRegs, rtu_wrap, rtu_receive, rtu_write_result,
                                    rtu_forget};

}  // namespace qvx::links

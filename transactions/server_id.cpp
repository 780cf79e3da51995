#include "transactions/server_id.hpp"

#include <cstring>

#include "core/pdu.hpp"
#include "core/pdu_judge.hpp"
#include "core/report.hpp"
#include "transactions/exchange.hpp"

namespace qvx {

std::uint16_t report_server_id(MasterState &m, std::uint8_t adr, std::uint8_t *buf, std::uint16_t bufsize,
                               std::uint16_t *len) {
  if (len != nullptr) *len = 0;
  const bool room = len != nullptr && (buf != nullptr || bufsize == 0);
  if (may_send(m, adr, kFcServerId, room) != Reason::Ok) return 0;
  const std::uint8_t pdu[] = {kFcServerId};
  std::uint8_t area[links::kReplyArea];
  // The reply's own byte count tells its length: it may be up to the largest PDU.
  const links::Exchanged x = exchange(m, adr, pdu, kMaxPdu, false, area);
  if (x.reason != Reason::Ok) return unanswered(m, x);
  const Judgement j = judge_sized_reply(x.pdu, kFcServerId);
  if (j.verdict == Verdict::Accepted && j.regs.size() > bufsize) {
    tally(m, Reason::Ok);  // the device answered well; the caller's buffer is short
    finish(m, Reason::Refused);
    *len = static_cast<std::uint16_t>(j.regs.size());
    return 1;
  }
  if (j.verdict == Verdict::Accepted) {
    if (!j.regs.empty()) std::memcpy(buf, j.regs.data(), j.regs.size());
    *len = static_cast<std::uint16_t>(j.regs.size());
  }
  return judged(m, j);
}

}  // namespace qvx

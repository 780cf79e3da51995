#include "transactions/exchange.hpp"

#include "core/master_state.hpp"
#include "core/report.hpp"

namespace qvx {

Reason may_send(MasterState &m, std::uint8_t fc, bool fits) {
  const links::Link &link = links::selected(m);
  // Arguments first, as the register writes check theirs.
  const Reason r = !fits                ? Reason::Refused
                   : !link.ready(m)     ? Reason::NoLink
                   : !link.carries(fc)  ? Reason::Refused
                                        : Reason::Ok;
  if (r != Reason::Ok) finish(m, r);
  return r;
}

links::Exchanged exchange(MasterState &m, std::uint8_t adr, std::span<const std::uint8_t> pdu,
                          std::size_t reply_pdu_size, bool paced, std::span<std::uint8_t, links::kReplyArea> area) {
  // A read that has sent and not collected may meet its reply here first.
  return links::selected(m).exchange(m, {adr, pdu, reply_pdu_size, paced, collecting_reads(m)}, area);
}

std::uint16_t unanswered(MasterState &m, const links::Exchanged &x) {
  finish(m, x.reason);
  return x.sent ? 1 : 0;
}

std::uint16_t judged(MasterState &m, const Judgement &j) {
  const Reason r = reason_of(j.verdict);
  tally(m, r);
  finish(m, r, j.exception);
  return r == Reason::Ok ? 2 : 1;
}

std::uint16_t echoed_write(MasterState &m, std::uint8_t adr, std::span<const std::uint8_t> pdu, std::size_t echo) {
  std::uint8_t area[links::kReplyArea];
  // Paced like the register writes: their acknowledgement is looked for the same way.
  const links::Exchanged x = exchange(m, adr, pdu, echo, true, area);
  if (x.reason != Reason::Ok) return unanswered(m, x);
  return judged(m, judge_echo_reply(x.pdu, pdu, echo));
}

}  // namespace qvx

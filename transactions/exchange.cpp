#include "transactions/exchange.hpp"

#include "core/master_state.hpp"
#include "core/report.hpp"

namespace qvx {

Reason may_send(std::uint8_t fc, bool fits) {
  const links::Link &link = links::selected();
  // Arguments first, as the register writes check theirs.
  const Reason r = !fits ? Reason::Refused : !link.ready() ? Reason::NoLink : !link.carries(fc) ? Reason::Refused : Reason::Ok;
  if (r != Reason::Ok) finish(r);
  return r;
}

links::Exchanged exchange(std::uint8_t adr, std::span<const std::uint8_t> pdu, std::size_t reply_pdu_size,
                          bool paced, std::span<std::uint8_t, links::kReplyArea> area) {
  // A read that has sent and not collected may meet its reply here first.
  return links::selected().exchange({adr, pdu, reply_pdu_size, paced, collecting_reads()}, area);
}

std::uint16_t unanswered(const links::Exchanged &x) {
  finish(x.reason);
  return x.sent ? 1 : 0;
}

std::uint16_t judged(const Judgement &j) {
  const Reason r = reason_of(j.verdict);
  tally(r);
  finish(r, j.exception);
  return r == Reason::Ok ? 2 : 1;
}

std::uint16_t echoed_write(std::uint8_t adr, std::span<const std::uint8_t> pdu, std::size_t echo) {
  std::uint8_t area[links::kReplyArea];
  // Paced like the register writes: their acknowledgement is looked for the same way.
  const links::Exchanged x = exchange(adr, pdu, echo, true, area);
  if (x.reason != Reason::Ok) return unanswered(x);
  return judged(judge_echo_reply(x.pdu, pdu, echo));
}

}  // namespace qvx

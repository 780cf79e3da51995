#include "transactions/exchange.hpp"

#include "core/master_state.hpp"
#include "core/pdu_judge.hpp"

namespace qvx {

Exchange exchange(std::uint8_t adr, std::span<const std::uint8_t> pdu, std::size_t reply_pdu_size, bool paced,
                  std::span<std::uint8_t, links::kReplyArea> area) {
  const links::Link &link = links::selected();
  if (!link.ready() || !link.carries(pdu[0])) return {0, {}};
  // A read that has sent and not collected may meet its reply here first.
  const links::Exchanged x = link.exchange({adr, pdu, reply_pdu_size, paced, collecting_reads()}, area);
  return {static_cast<std::uint16_t>(x.sent ? 1 : 0), x};
}

std::uint16_t echoed_write(std::uint8_t adr, std::span<const std::uint8_t> pdu, std::size_t echo) {
  std::uint8_t area[links::kReplyArea];
  // Paced like the register writes: their acknowledgement is looked for the same way.
  const Exchange e = exchange(adr, pdu, 0, true, area);
  if (e.result == 0 || e.x.verdict != Verdict::Accepted) return e.result;
  return judge_echo_reply(e.x.pdu, pdu, echo).verdict == Verdict::Accepted ? 2 : 1;
}

}  // namespace qvx

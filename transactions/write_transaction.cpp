#include "transactions/write_transaction.hpp"

#include "core/master_state.hpp"
#include "core/pdu.hpp"
#include "core/report.hpp"
#include "links/link.hpp"

namespace qvx {

std::uint16_t WriteRegisters(MasterState &m, std::uint8_t adr, std::uint16_t numreg, const std::uint8_t *pval,
                             std::uint16_t regscnt) {
  const links::Link &link = links::selected(m);
  if (!link.ready(m)) {
    finish(m, Reason::NoLink);
    return 0;
  }
  // A count the frame cannot express exactly is refused rather than sent corrupt.
  if (regscnt > link.max_write_regs()) {
    finish(m, Reason::Refused);
    return 0;
  }

  std::uint8_t pdu[kMaxWritePdu];
  const std::size_t n = build_write_pdu(pdu, numreg, pval, regscnt, m.CodeMBWriteCmd == 16);
  const std::size_t value_bytes = regscnt <= 1 ? 2 : std::size_t{regscnt} * 2;
  // A read that has sent and not collected may meet its reply here first.
  const links::WriteOutcome o =
      link.write(m, {adr, numreg, regscnt, {pdu, n}, {pval, value_bytes}, collecting_reads(m)});
  finish(m, o.reason, o.judged.exception);
  return o.result;
}

}  // namespace qvx

#include "transactions/register_exchanges.hpp"

#include <cstring>

#include "core/byte_order.hpp"
#include "core/pdu.hpp"
#include "core/pdu_judge.hpp"
#include "core/register_image.hpp"
#include "transactions/exchange.hpp"

namespace qvx {

std::uint16_t write_mask_reg_device(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint16_t andmask,
                                    std::uint16_t ormask) {
  if (may_send(m, kFcMaskWrite, true) != Reason::Ok) return 0;
  std::uint8_t pdu[kMaskWritePduSize];
  build_mask_write_pdu(pdu, numreg, andmask, ormask);
  return echoed_write(m, adr, pdu, kMaskWritePduSize);
}

std::uint16_t read_write_regs(MasterState &m, std::uint8_t adr, std::uint16_t rstart, std::uint16_t rcount, std::uint16_t wstart,
                              std::uint16_t wcount, const std::uint16_t *prvals) {
  const bool fits = prvals != nullptr && rcount != 0 && rcount <= kMaxReadWriteReads && wcount != 0 &&
                    wcount <= kMaxReadWriteWrites && image_fits(rstart, rcount);
  if (may_send(m, kFcReadWrite, fits) != Reason::Ok) return 0;
  std::uint8_t values[2 * kMaxReadWriteWrites];
  std::memcpy(values, prvals, std::size_t{wcount} * 2);
  host_words_to_register_bytes(values, std::size_t{wcount} * 2);
  std::uint8_t pdu[kMaxReadWritePdu];
  const std::size_t n = build_read_write_pdu(pdu, rstart, rcount, wstart, wcount, values);

  std::uint8_t area[links::kReplyArea];
  const std::size_t data = std::size_t{rcount} * 2;
  const links::Exchanged x = exchange(m, adr, {pdu, n}, 2 + data, false, area);
  if (x.reason != Reason::Ok) return unanswered(m, x);
  const Judgement j = judge_counted_reply(x.pdu, kFcReadWrite, data);
  if (j.verdict == Verdict::Accepted) store_register_bytes(m.Img->MBRegsArea, rstart, j.regs);
  return judged(m, j);
}

}  // namespace qvx

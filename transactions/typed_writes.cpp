#include "transactions/typed_writes.hpp"

#include <cstring>

#include "core/byte_order.hpp"
#include "core/master_state.hpp"
#include "core/pdu.hpp"
#include "core/register_image.hpp"
#include "core/report.hpp"
#include "transactions/write_transaction.hpp"

namespace qvx {
namespace {

// Host-order words to register bytes, then one write transaction.
std::uint16_t write_words(MasterState &m, std::uint8_t adr, std::uint16_t numreg, const std::uint16_t *words,
                          std::uint16_t count) {
  std::uint8_t bytes[2 * kMaxWriteRegs];
  std::memcpy(bytes, words, std::size_t{count} * 2);
  host_words_to_register_bytes(bytes, std::size_t{count} * 2);
  return WriteRegisters(m, adr, numreg, bytes, count);
}

// Nothing goes out: the arguments cannot make a write.
std::uint16_t refused(MasterState &m) {
  finish(m, Reason::Refused);
  return 0;
}

}  // namespace

std::uint16_t write_reg(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint16_t rval) {
  return write_words(m, adr, numreg, &rval, 1);
}

std::uint16_t write_regs(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint16_t regscnt,
                         const std::uint16_t *prvals) {
  // No values to send, or more than one frame can carry: nothing goes out.
  if (regscnt == 0 || prvals == nullptr || regscnt > kMaxWriteRegs) return refused(m);
  return write_words(m, adr, numreg, prvals, regscnt);
}

std::uint16_t update_regs(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint16_t regscnt) {
  if (regscnt == 0 || regscnt > kMaxWriteRegs || !image_fits(numreg, regscnt)) return refused(m);
  std::uint8_t bytes[2 * kMaxWriteRegs];
  load_register_bytes(m.Img->MBRegsArea, numreg, regscnt, bytes);
  return WriteRegisters(m, adr, numreg, bytes, regscnt);
}

std::uint16_t write_ulong(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint32_t uval) {
  std::uint16_t words[2];
  split32(uval, m.Trans2Regs, words);
  return write_words(m, adr, numreg, words, 2);
}

std::uint16_t write_double_bits(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint64_t bits) {
  std::uint16_t words[4];
  split64(bits, m.Trans2Regs, words);
  return write_words(m, adr, numreg, words, 4);
}

// Read-modify-write on the image's copy of the register; the image itself
// keeps the old word until the next accepted read.
std::uint16_t write_bit(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint8_t numbit, std::uint8_t bval) {
  if (!image_fits(numreg, 1)) return refused(m);
  std::uint16_t w = m.Img->MBRegsArea[numreg];
  if (numbit < 16) {
    const auto m = static_cast<std::uint16_t>(1u << numbit);
    w = static_cast<std::uint16_t>(bval ? (w | m) : (w & ~m));
  }
  return write_words(m, adr, numreg, &w, 1);
}

std::uint16_t write_mask_reg(MasterState &m, std::uint8_t adr, std::uint16_t numreg, std::uint16_t mask,
                             std::uint16_t rval) {
  if (!image_fits(numreg, 1)) return refused(m);
  const auto w = static_cast<std::uint16_t>((rval & mask) | (m.Img->MBRegsArea[numreg] & ~mask));
  return write_words(m, adr, numreg, &w, 1);
}

}  // namespace qvx

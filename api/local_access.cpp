// The getters and setters: whole words between the image and the value, in
// the configured word order. An access that would reach past the last image
// word is refused: a getter returns 0, a setter changes nothing.
#include <bit>

#include "api/ops.hpp"
#include "core/byte_order.hpp"
#include "core/register_image.hpp"

namespace qvx::op {
namespace {

// Bit numbers 16 and above lie outside the word and select nothing.
constexpr std::uint16_t bit_mask(std::uint8_t numbit) {
  return numbit < 16 ? static_cast<std::uint16_t>(1u << numbit) : std::uint16_t{0};
}

std::uint32_t load32(MasterState &m, std::uint16_t numreg) {
  if (!image_fits(numreg, 2)) return 0;
  return join32(&m.Img->MBRegsArea[numreg], m.Trans2Regs);
}
void store32(MasterState &m, std::uint16_t numreg, std::uint32_t v) {
  if (image_fits(numreg, 2)) split32(v, m.Trans2Regs, &m.Img->MBRegsArea[numreg]);
}

}  // namespace

void TransTwoRegs(MasterState &m, uint16_t trans) { m.Trans2Regs = trans; }

uint16_t GetReg(MasterState &m, uint16_t numreg) { return image_fits(numreg, 1) ? m.Img->MBRegsArea[numreg] : 0; }
void SetReg(MasterState &m, uint16_t numreg, uint16_t rval) {
  if (image_fits(numreg, 1)) m.Img->MBRegsArea[numreg] = rval;
}

uint8_t GetBit(MasterState &m, uint16_t numreg, uint8_t numbit) {
  return (GetReg(m, numreg) & bit_mask(numbit)) ? 1 : 0;
}
void SetBit(MasterState &m, uint16_t numreg, uint8_t numbit, uint8_t bval) {
  if (!image_fits(numreg, 1)) return;
  std::uint16_t &w = m.Img->MBRegsArea[numreg];
  const std::uint16_t b = bit_mask(numbit);
  w = static_cast<std::uint16_t>(bval ? (w | b) : (w & ~b));
}

uint16_t GetMaskReg(MasterState &m, uint16_t numreg, uint16_t mask) {
  return static_cast<std::uint16_t>(GetReg(m, numreg) & mask);
}
void SetMaskReg(MasterState &m, uint16_t numreg, uint16_t mask, uint16_t rval) {
  if (!image_fits(numreg, 1)) return;
  std::uint16_t &w = m.Img->MBRegsArea[numreg];
  w = static_cast<std::uint16_t>((rval & mask) | (w & ~mask));
}

uint32_t GetULong(MasterState &m, uint16_t numreg) { return load32(m, numreg); }
void SetULong(MasterState &m, uint16_t numreg, uint32_t uval) { store32(m, numreg, uval); }
float GetFloat(MasterState &m, uint16_t numreg) { return std::bit_cast<float>(load32(m, numreg)); }
void SetFloat(MasterState &m, uint16_t numreg, float fval) { store32(m, numreg, std::bit_cast<std::uint32_t>(fval)); }

double GetDouble(MasterState &m, uint16_t numreg) {
  if (!image_fits(numreg, 4)) return 0.0;
  return std::bit_cast<double>(join64(&m.Img->MBRegsArea[numreg], m.Trans2Regs));
}
void SetDouble(MasterState &m, uint16_t numreg, double dval) {
  if (image_fits(numreg, 4)) split64(std::bit_cast<std::uint64_t>(dval), m.Trans2Regs, &m.Img->MBRegsArea[numreg]);
}

}  // namespace qvx::op

// The getters and setters: whole words between the image and the value, in
// the configured word order. An access that would reach past the last image
// word is refused: a getter returns 0, a setter changes nothing.
#include <bit>

#include "core/byte_order.hpp"
#include "core/master_state.hpp"
#include "core/register_image.hpp"
#include "quorvex/quorvex.hpp"

using qvx::image_fits;
using qvx::master;
using qvx::MBRegsArea;

namespace QuorvexNET {
namespace {

// Bit numbers 16 and above lie outside the word and select nothing.
constexpr std::uint16_t bit_mask(std::uint8_t numbit) {
  return numbit < 16 ? static_cast<std::uint16_t>(1u << numbit) : std::uint16_t{0};
}

std::uint32_t load32(std::uint16_t numreg) {
  if (!image_fits(numreg, 2)) return 0;
  return qvx::join32(&MBRegsArea[numreg], master.Trans2Regs);
}
void store32(std::uint16_t numreg, std::uint32_t v) {
  if (image_fits(numreg, 2)) qvx::split32(v, master.Trans2Regs, &MBRegsArea[numreg]);
}

}  // namespace

void Quorvex::TransTwoRegs(uint16_t trans) noexcept { master.Trans2Regs = trans; }

uint16_t Quorvex::GetReg(uint16_t numreg) noexcept {
  return image_fits(numreg, 1) ? MBRegsArea[numreg] : 0;
}
void Quorvex::SetReg(uint16_t numreg, uint16_t rval) noexcept {
  if (image_fits(numreg, 1)) MBRegsArea[numreg] = rval;
}

uint8_t Quorvex::GetBit(uint16_t numreg, uint8_t numbit) noexcept {
  return (GetReg(numreg) & bit_mask(numbit)) ? 1 : 0;
}
void Quorvex::SetBit(uint16_t numreg, uint8_t numbit, uint8_t bval) noexcept {
  if (!image_fits(numreg, 1)) return;
  const std::uint16_t m = bit_mask(numbit);
  MBRegsArea[numreg] = static_cast<std::uint16_t>(bval ? (MBRegsArea[numreg] | m) : (MBRegsArea[numreg] & ~m));
}

uint16_t Quorvex::GetMaskReg(uint16_t numreg, uint16_t mask) noexcept {
  return static_cast<std::uint16_t>(GetReg(numreg) & mask);
}
void Quorvex::SetMaskReg(uint16_t numreg, uint16_t mask, uint16_t rval) noexcept {
  if (image_fits(numreg, 1))
    MBRegsArea[numreg] = static_cast<std::uint16_t>((rval & mask) | (MBRegsArea[numreg] & ~mask));
}

uint32_t Quorvex::GetULong(uint16_t numreg) noexcept { return load32(numreg); }
void Quorvex::SetULong(uint16_t numreg, uint32_t uval) noexcept { store32(numreg, uval); }
float Quorvex::GetFloat(uint16_t numreg) noexcept { return std::bit_cast<float>(load32(numreg)); }
void Quorvex::SetFloat(uint16_t numreg, float fval) noexcept {
  store32(numreg, std::bit_cast<std::uint32_t>(fval));
}

double Quorvex::GetDouble(uint16_t numreg) noexcept {
  if (!image_fits(numreg, 4)) return 0.0;
  return std::bit_cast<double>(qvx::join64(&MBRegsArea[numreg], master.Trans2Regs));
}
void Quorvex::SetDouble(uint16_t numreg, double dval) noexcept {
  if (image_fits(numreg, 4))
    qvx::split64(std::bit_cast<std::uint64_t>(dval), master.Trans2Regs, &MBRegsArea[numreg]);
}

}  // namespace QuorvexNET

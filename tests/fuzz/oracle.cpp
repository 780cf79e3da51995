/*
 * Keeps a second copy of the register and bit images that the library under test writes into, and
 * fails the run when the two differ. fresh_master() fills both sides with the same patterns, the
 * store functions then apply an accepted reply to the copy alone, and shadow_check() compares the
 * images whole, so a write at a wrong place shows as well as a missing one.
 */
#include "oracle.hpp"

#include <cstring>

#include "support/master_reset.hpp"
#include "core/master_state.hpp"
#include "core/bit_image.hpp"
#include "core/register_image.hpp"
#include "fake_device.hpp"

namespace qvx::fuzz {
namespace {

std::uint16_t g_shadow[kImageWords];
BitsArea g_bits_shadow;

const std::uint16_t *pattern() {
  static std::uint16_t p[kImageWords];
  static const bool ready = [] {
    // The factor is odd, so words less than 65536 apart differ in their low 16 bits and data
    // stored at a shifted place shows.
    for (std::size_t i = 0; i < kImageWords; ++i) p[i] = static_cast<std::uint16_t>(i * 40503u + 17u);
    return true;
  }();
  (void)ready;
  return p;
}

}  // namespace

void fresh_master() {
  internal::reset_master_state();
  std::memcpy(MBRegsArea, pattern(), sizeof MBRegsArea);
  std::memcpy(g_shadow, pattern(), sizeof g_shadow);
  // The bit images patterned too: a store of zeros shows.
  for (std::size_t i = 0; i < kImageBitBytes; ++i) {
    MBBitsArea.coils[i] = static_cast<std::uint8_t>(i * 151u + 3u);
    MBBitsArea.inputs[i] = static_cast<std::uint8_t>(i * 89u + 200u);
  }
  std::memcpy(&g_bits_shadow, &MBBitsArea, sizeof g_bits_shadow);
}

void shadow_store_bits(bool coils, std::uint16_t start, std::uint16_t count, std::span<const std::uint8_t> packed) {
  check(std::size_t{start} + count <= kImageBits, "stored bits past the end of the bit image");
  check(packed.size() * 8 >= count, "stored more bits than the reply carries");
  std::uint8_t *t = coils ? g_bits_shadow.coils : g_bits_shadow.inputs;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Image bit 10, for instance, is mask 0x04 of byte 1, while the packed source counts its bits
    // from 0 whatever `start` is.
    const std::uint32_t n = std::uint32_t{start} + i;
    const auto mask = static_cast<std::uint8_t>(1u << (n % 8));
    if ((packed[i / 8] >> (i % 8)) & 1) t[n / 8] = static_cast<std::uint8_t>(t[n / 8] | mask);
    else t[n / 8] = static_cast<std::uint8_t>(t[n / 8] & ~mask);
  }
}

void shadow_store(std::uint16_t start, std::span<const std::uint8_t> regs) {
  check(std::size_t{start} + regs.size() / 2 <= kImageWords, "stored past the end of the image");
  for (std::size_t i = 0; i + 1 < regs.size(); i += 2)
    g_shadow[start + i / 2] = static_cast<std::uint16_t>((regs[i] << 8) | regs[i + 1]);
}

void shadow_check(const char *when) {
  if (std::memcmp(g_shadow, MBRegsArea, sizeof g_shadow) != 0) fail(when);
  if (std::memcmp(&g_bits_shadow, &MBBitsArea, sizeof g_bits_shadow) != 0) fail(when);
}

}  // namespace qvx::fuzz

/*
 * Reads and writes single bits of a packed table; bit 10 is bit 2 of byte 1.
 */
#include "core/bit_image.hpp"

namespace qvx {

std::uint8_t image_bit(const std::uint8_t *table, std::uint32_t n) {
  if (n >= kImageBits) return 0;
  return static_cast<std::uint8_t>((table[n / 8] >> (n % 8)) & 1u);
}

void set_image_bit(std::uint8_t *table, std::uint32_t n, std::uint8_t v) {
  if (n >= kImageBits) return;
  const auto m = static_cast<std::uint8_t>(1u << (n % 8));
  table[n / 8] = static_cast<std::uint8_t>(v ? (table[n / 8] | m) : (table[n / 8] & ~m));
}

void store_bits(std::uint8_t *table, std::uint16_t start, std::uint16_t count,
                std::span<const std::uint8_t> packed) {
  // The sum is 32 bits wide, so it cannot wrap to address 0: 65,530 + 10 is 65,540, which
  // set_image_bit ignores.
  for (std::uint32_t i = 0; i < count; ++i)
    set_image_bit(table, start + i, static_cast<std::uint8_t>((packed[i / 8] >> (i % 8)) & 1u));
}

}  // namespace qvx

// The bit image beside the register image: one bit per coil and one per
// discrete input, packed eight to a byte, lowest address in the lowest bit,
// as the bits travel on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvx {

// 65,535 bits per table: addresses 0 to 65,534, as in the register image.
inline constexpr std::size_t kImageBits = 65535;
inline constexpr std::size_t kImageBitBytes = (kImageBits + 7) / 8;

struct BitsArea {
  std::uint8_t coils[kImageBitBytes];
  std::uint8_t inputs[kImageBitBytes];
};

// True when `bits` bits from `start` lie inside the bit image.
constexpr bool bits_fit(std::uint32_t start, std::uint32_t bits) {
  return start <= kImageBits && bits <= kImageBits - start;
}

// Bytes that carry `count` bits on the wire.
constexpr std::size_t packed_size(std::uint32_t count) { return (std::size_t{count} + 7) / 8; }

// Bit `n` of a table; 0 past the image.
std::uint8_t image_bit(const std::uint8_t *table, std::uint32_t n);
// Sets (v nonzero) or clears bit `n`; nothing past the image.
void set_image_bit(std::uint8_t *table, std::uint32_t n, std::uint8_t v);

// Stores `count` bits packed as on the wire (LSB of the first byte first)
// from bit `start` on; bits beyond `count` in the last byte are not stored.
// The caller checks bits_fit and that `packed` holds packed_size(count).
void store_bits(std::uint8_t *table, std::uint16_t start, std::uint16_t count,
                std::span<const std::uint8_t> packed);

}  // namespace qvx

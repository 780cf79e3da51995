// The register image: one word per register address, in host byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvx {

// 65,535 words: addresses 0 to 65,534. Address 65,535 has no word.
inline constexpr std::size_t kImageWords = 65535;

// True when `words` words from `start` lie inside the image.
constexpr bool image_fits(std::uint32_t start, std::uint32_t words) {
  return start <= kImageWords && words <= kImageWords - start;
}

// Stores register bytes (high byte first) into `image` from word `start` on. A trailing
// odd byte goes into the low-order byte of its word, the high byte stays.
// The caller checks image_fits first.
void store_register_bytes(std::uint16_t *image, std::uint16_t start, std::span<const std::uint8_t> bytes);

// Copies `count` image words from `start` as register bytes into `out`
// (2 * count bytes). The caller checks image_fits first.
void load_register_bytes(const std::uint16_t *image, std::uint16_t start, std::uint16_t count, std::uint8_t *out);

}  // namespace qvx

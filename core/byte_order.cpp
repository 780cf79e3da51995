/*
 * Reverses bytes within groups in place, and spreads 32-bit and 64-bit values over 16-bit
 * registers and back.
 */
#include "core/byte_order.hpp"

#include <cstring>
#include <utility>

namespace qvx {

namespace {

// Pairs are what every poll and write converts: swap them eight bytes at a
// time, a handful of instructions per four registers instead of a loop per
// byte.
void swap_pairs(std::uint8_t *data, std::size_t len) {
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, data + i, 8);
    // Swaps the neighbours of four pairs at once: bytes 12 34 become 34 12. memcpy lets `data`
    // have any alignment.
    x = ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
    std::memcpy(data + i, &x, 8);
  }
  for (; i + 2 <= len; i += 2) std::swap(data[i], data[i + 1]);
}

}  // namespace

void OverWind(std::uint8_t *data, std::int32_t len, std::int32_t step) {
  if (step < 1) return;  // would never advance
  if (step == 2) {
    if (len > 0) swap_pairs(data, static_cast<std::size_t>(len));
    return;
  }
  // Written as a subtraction so that `i + step` cannot overflow. A negative `len` never enters the
  // loop.
  for (std::int32_t i = 0; len - i >= step; i += step)
    for (std::int32_t j = 0; j < step / 2; ++j)
      std::swap(data[i + j], data[i + step - 1 - j]);
}

void split32(std::uint32_t v, std::uint16_t trans, std::uint16_t out[2]) {
  const auto hi = static_cast<std::uint16_t>(v >> 16);
  const auto lo = static_cast<std::uint16_t>(v);
  out[0] = trans ? hi : lo;
  out[1] = trans ? lo : hi;
}

std::uint32_t join32(const std::uint16_t w[2], std::uint16_t trans) {
  const std::uint32_t hi = trans ? w[0] : w[1];
  const std::uint32_t lo = trans ? w[1] : w[0];
  return (hi << 16) | lo;
}

void split64(std::uint64_t v, std::uint16_t trans, std::uint16_t out[4]) {
  std::uint16_t w[4];  // w[k] = bits 16k .. 16k+15
  for (int k = 0; k < 4; ++k) w[k] = static_cast<std::uint16_t>(v >> (16 * k));
  // The words swap within each half, but the low half stays first: 0x1111222233334444 lies as
  // 3333, 4444, 1111, 2222.
  static constexpr int kHighFirst[4] = {1, 0, 3, 2};
  static constexpr int kLowFirst[4] = {0, 1, 2, 3};
  const int *order = trans ? kHighFirst : kLowFirst;
  for (int i = 0; i < 4; ++i) out[i] = w[order[i]];
}

std::uint64_t join64(const std::uint16_t w[4], std::uint16_t trans) {
  // Must match the tables in split64: register i goes back to the bit position that split64 took
  // it from.
  static constexpr int kHighFirst[4] = {1, 0, 3, 2};
  static constexpr int kLowFirst[4] = {0, 1, 2, 3};
  const int *order = trans ? kHighFirst : kLowFirst;
  std::uint64_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint64_t{w[i]} << (16 * order[i]);
  return v;
}

}  // namespace qvx

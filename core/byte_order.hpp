// Byte and word order: host-order words versus the wire's high-byte-first
// register bytes, and how 32/64-bit values lie in consecutive registers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace qvx {

// Reverses the bytes of every whole group of `step` bytes in place; a
// trailing shorter group stays. step < 1 changes nothing.
void OverWind(std::uint8_t *data, std::int32_t len, std::int32_t step);

// In-place conversion of `len` bytes (whole words) between host-order words
// and register bytes. The pairwise reversal is only right on a little-endian
// host; on a big-endian host the two layouts already agree.
inline void host_words_to_register_bytes(std::uint8_t *data, std::size_t len) {
  if constexpr (std::endian::native == std::endian::little)
    OverWind(data, static_cast<std::int32_t>(len), 2);
}
// Register bytes to host words, for four registers held in eight bytes.
inline std::uint64_t register_bytes_to_host_words(std::uint64_t x) {
  if constexpr (std::endian::native == std::endian::little)
    return ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
  return x;
}

inline void put_be16(std::uint8_t *p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// Word order of multi-register values. With `trans` nonzero a 32-bit value
// lies as H, L and a 64-bit value as w1, w0, w3, w2; with 0 as L, H and
// w0, w1, w2, w3 (w3 the most significant word).
void split32(std::uint32_t v, std::uint16_t trans, std::uint16_t out[2]);
std::uint32_t join32(const std::uint16_t w[2], std::uint16_t trans);
void split64(std::uint64_t v, std::uint16_t trans, std::uint16_t out[4]);
std::uint64_t join64(const std::uint16_t w[4], std::uint16_t trans);

}  // namespace qvx

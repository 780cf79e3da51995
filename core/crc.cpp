#include "core/crc.hpp"

#include <array>

namespace qvx {
namespace {

// Byte-at-a-time table of the reflected polynomial 0xA001: the same result as
// eight shift-and-xor steps per byte, in a fraction of the instructions.
constexpr std::array<std::uint16_t, 256> make_table() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint16_t v = static_cast<std::uint16_t>(b);
    for (int k = 0; k < 8; ++k)
      v = (v & 1u) ? static_cast<std::uint16_t>((v >> 1) ^ 0xA001u) : static_cast<std::uint16_t>(v >> 1);
    t[b] = v;
  }
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::uint16_t CalculateModbusCRC(const std::uint8_t *Buff, std::int32_t size) {
  std::uint16_t crc = 0xFFFF;
  for (std::int32_t i = 0; i < size; ++i)
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ Buff[i]) & 0xFFu]);
  return crc;
}

std::int32_t CheckData(const std::uint8_t *Buff, std::int32_t size) {
  if (size < 2) return 0;
  const std::uint16_t stored = static_cast<std::uint16_t>(Buff[size - 2] | (Buff[size - 1] << 8));
  return CalculateModbusCRC(Buff, size - 2) == stored ? 1 : 0;
}

}  // namespace qvx

// CRC-16/MODBUS and the integrity test of a received RTU frame.
#pragma once

#include <cstdint>

namespace qvx {

// CRC of `size` bytes; 0xFFFF for size <= 0.
std::uint16_t CalculateModbusCRC(const std::uint8_t *Buff, std::int32_t size);

// 1 when the last two of `size` bytes are the CRC (low byte first) of the
// bytes before them, else 0. Frames shorter than 2 bytes give 0.
std::int32_t CheckData(const std::uint8_t *Buff, std::int32_t size);

}  // namespace qvx

// What the fuzz targets hold the library to, written from the protocol and
// not from the library's code: CRC-16/MODBUS, MBAP framing, and a shadow of
// the register image that only a well-formed reply may change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qvx::fuzz {

inline std::uint16_t be16(const std::uint8_t *p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Bitwise CRC-16/MODBUS (poly 0xA001 reflected, init 0xFFFF).
std::uint16_t crc16(std::span<const std::uint8_t> b);
// More than `min_size` bytes, the last two the CRC of the rest, low byte first.
bool rtu_frame_ok(std::span<const std::uint8_t> b, std::size_t min_size);

// The bytes one TCP call took in, cut into MBAP frames. When they are whole
// frames of which only the last answers `fc` (exception bit aside), returns
// that last frame; otherwise nothing. Frames longer than `cap` do not count.
std::optional<std::span<const std::uint8_t>> tcp_answer(std::span<const std::uint8_t> seg,
                                                        std::uint8_t fc, std::size_t cap);

// The image as it must be. set_up fills image and shadow with a pattern.
void shadow_set_up();
// Register bytes stored from word `start`: high byte first; an odd last byte
// goes into the low-order byte of its word.
void shadow_store(std::uint16_t start, std::span<const std::uint8_t> regs);
// Aborts when the image differs from the shadow.
void shadow_check(const char *when);

}  // namespace qvx::fuzz

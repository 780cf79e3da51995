// What a well-formed reply is, written from the protocol and not from the
// library's code: CRC-16/MODBUS for RTU frames, MBAP framing for TCP. The
// fuzz targets and the hostile-peer tests judge the library's results by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qvx::test {

inline std::uint16_t be16(const std::uint8_t *p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Bitwise CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF).
inline std::uint16_t crc16(std::span<const std::uint8_t> b) {
  std::uint16_t c = 0xFFFF;
  for (std::uint8_t x : b) {
    c ^= x;
    for (int i = 0; i < 8; ++i)
      c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ 0xA001) : static_cast<std::uint16_t>(c >> 1);
  }
  return c;
}

// More than `min_size` bytes, the last two the CRC of the rest, low byte first.
inline bool rtu_frame_ok(std::span<const std::uint8_t> b, std::size_t min_size) {
  if (b.size() <= min_size || b.size() < 3) return false;
  const std::uint16_t c = crc16(b.first(b.size() - 2));
  return b[b.size() - 2] == (c & 0xFF) && b[b.size() - 1] == (c >> 8);
}

// The bytes one TCP call took in, cut into MBAP frames. When they are whole
// frames of which only the last answers `fc` (exception bit aside), returns
// that last frame; otherwise nothing. Frames longer than `cap` do not count.
inline std::optional<std::span<const std::uint8_t>> tcp_answer(std::span<const std::uint8_t> seg,
                                                               std::uint8_t fc, std::size_t cap) {
  std::size_t pos = 0;
  while (seg.size() - pos >= 7) {
    const std::size_t length = be16(&seg[pos + 4]);
    const std::size_t total = 6 + length;
    if (length < 2 || total > cap || total > seg.size() - pos) return std::nullopt;
    const std::span<const std::uint8_t> frame = seg.subspan(pos, total);
    pos += total;
    if ((frame[7] & 0x7F) == fc) {
      if (pos != seg.size()) return std::nullopt;
      return frame;
    }
  }
  return std::nullopt;
}

// A TCP read reply that may be stored: it answers `fc`, carries no
// exception and holds the function code, the byte count and at least one
// register byte.
inline bool tcp_read_reply_ok(std::optional<std::span<const std::uint8_t>> f) {
  return f && !((*f)[7] & 0x80) && f->size() >= 10;
}

}  // namespace qvx::test

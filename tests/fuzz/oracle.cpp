#include "oracle.hpp"

#include <cstring>

#include "core/register_image.hpp"
#include "fake_device.hpp"

namespace qvx::fuzz {
namespace {

std::uint16_t g_shadow[kImageWords];

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> b) {
  std::uint16_t c = 0xFFFF;
  for (std::uint8_t x : b) {
    c ^= x;
    for (int i = 0; i < 8; ++i) c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ 0xA001) : static_cast<std::uint16_t>(c >> 1);
  }
  return c;
}

bool rtu_frame_ok(std::span<const std::uint8_t> b, std::size_t min_size) {
  if (b.size() <= min_size || b.size() < 3) return false;
  const std::uint16_t c = crc16(b.first(b.size() - 2));
  return b[b.size() - 2] == (c & 0xFF) && b[b.size() - 1] == (c >> 8);
}

std::optional<std::span<const std::uint8_t>> tcp_answer(std::span<const std::uint8_t> seg,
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

void shadow_set_up() {
  for (std::size_t i = 0; i < kImageWords; ++i) MBRegsArea[i] = static_cast<std::uint16_t>(i * 40503u + 17u);
  std::memcpy(g_shadow, MBRegsArea, sizeof g_shadow);
}

void shadow_store(std::uint16_t start, std::span<const std::uint8_t> regs) {
  check(std::size_t{start} + (regs.size() + 1) / 2 <= kImageWords, "stored past the end of the image");
  std::size_t i = 0;
  for (; i + 1 < regs.size(); i += 2) g_shadow[start + i / 2] = static_cast<std::uint16_t>((regs[i] << 8) | regs[i + 1]);
  if (i < regs.size()) {
    std::uint16_t &w = g_shadow[start + i / 2];
    w = static_cast<std::uint16_t>((w & 0xFF00u) | regs[i]);
  }
}

void shadow_check(const char *when) {
  if (std::memcmp(g_shadow, MBRegsArea, sizeof g_shadow) != 0) fail(when);
}

}  // namespace qvx::fuzz

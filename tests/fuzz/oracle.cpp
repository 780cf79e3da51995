#include "oracle.hpp"

#include <cstring>

#include "core/register_image.hpp"
#include "fake_device.hpp"

namespace qvx::fuzz {
namespace {

std::uint16_t g_shadow[kImageWords];

}  // namespace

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

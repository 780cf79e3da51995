#include "oracle.hpp"

#include <cstring>

#include "support/master_reset.hpp"
#include "core/register_image.hpp"
#include "fake_device.hpp"

namespace qvx::fuzz {
namespace {

std::uint16_t g_shadow[kImageWords];

const std::uint16_t *pattern() {
  static std::uint16_t p[kImageWords];
  static const bool ready = [] {
    for (std::size_t i = 0; i < kImageWords; ++i) p[i] = static_cast<std::uint16_t>(i * 40503u + 17u);
    return true;
  }();
  (void)ready;
  return p;
}

}  // namespace

void fresh_master() {
  internal::reset_master_state();
  std::memcpy(MBRegsArea, pattern(), sizeof MBRegsArea);
  std::memcpy(g_shadow, pattern(), sizeof g_shadow);
}

void shadow_store(std::uint16_t start, std::span<const std::uint8_t> regs) {
  check(std::size_t{start} + regs.size() / 2 <= kImageWords, "stored past the end of the image");
  for (std::size_t i = 0; i + 1 < regs.size(); i += 2)
    g_shadow[start + i / 2] = static_cast<std::uint16_t>((regs[i] << 8) | regs[i + 1]);
}

void shadow_check(const char *when) {
  if (std::memcmp(g_shadow, MBRegsArea, sizeof g_shadow) != 0) fail(when);
}

}  // namespace qvx::fuzz

// The library widens a read of one register to two: it asks for the pair
// that starts at the register. Where that pair runs past the image (the
// last register) or past the device's map (exception 02), the pair that
// ends at the register holds it just as well.
#pragma once

#include <cstdint>

#include "quorvex/quorvex.hpp"

namespace qvx::tools {

// The one register a read may not start after: the image ends here.
inline constexpr std::uint16_t kLastRegister = 65534;

// Where a one-register read of `reg` starts: the pair ending at it when
// `ending` (a refusal seen before) or when the pair starting there would
// run past the image.
constexpr std::uint16_t pair_start(std::uint16_t reg, bool ending) {
  return (ending || reg == kLastRegister) && reg > 0 ? static_cast<std::uint16_t>(reg - 1) : reg;
}

// A one-register read refused in a way the pair ending at `reg` may not be:
// exception 02 on the pair that started at it.
constexpr bool ask_pair_ending(std::uint16_t reg, bool ending, QuorvexNET::Reason why, std::uint8_t exception) {
  return !ending && reg > 0 && reg != kLastRegister && why == QuorvexNET::Reason::Exception && exception == 2;
}

}  // namespace qvx::tools

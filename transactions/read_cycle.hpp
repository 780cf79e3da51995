#pragma once

#include <cstdint>

namespace qvx {

// One call of the two-call read: 0 after a sending phase, 2 after a
// collecting phase that stored values, 1 when this call stored nothing.
std::uint16_t refresh_read(std::uint16_t adr, std::uint16_t startreg, std::uint16_t regscnt);

}  // namespace qvx

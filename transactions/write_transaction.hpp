#pragma once

#include <cstdint>

#include "core/master_state.hpp"

namespace qvx {

// Writes `regscnt` registers from `numreg` (register bytes, high byte first;
// 2 bytes when regscnt is 0 or 1) and judges the reply: 2 acknowledged,
// 1 or 0 the failures of the selected link.
std::uint16_t WriteRegisters(MasterState &m, std::uint8_t adr, std::uint16_t numreg, const std::uint8_t *pval,
                             std::uint16_t regscnt);

}  // namespace qvx

// The two-call reads of coils (function code 1) and discrete inputs (2)
// into the bit image. Each has its own phase, apart from the register
// read's, so the reads can be interleaved.
#pragma once

#include <cstdint>

#include "core/master_state.hpp"

namespace qvx {

enum class BitTable : std::uint8_t { Coils, Inputs };

// One call: 0 after a sending call, 2 after a collecting call that stored
// the bits, 1 when this call stored nothing (refused, no link, no or a bad
// reply, or arguments other than the sending call's).
std::uint16_t refresh_bits(MasterState &m, BitTable table, std::uint16_t adr, std::uint16_t start, std::uint16_t count);

}  // namespace qvx

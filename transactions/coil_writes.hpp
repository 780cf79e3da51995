// Coil writes on the device: one coil (function code 5) or a block of
// coils (15). Results as for every write: 2 acknowledged with the exact
// echo, 1 an exception or no acknowledgement, 0 nothing sent. The bit image
// is not changed.
#pragma once

#include <cstdint>

#include "core/master_state.hpp"

namespace qvx {

std::uint16_t write_coil(MasterState &m, std::uint8_t adr, std::uint16_t n, std::uint8_t v);
// `bits` holds ceil(count / 8) bytes, packed LSB first as on the wire.
std::uint16_t write_coils(MasterState &m, std::uint8_t adr, std::uint16_t start, std::uint16_t count, const std::uint8_t *bits);

}  // namespace qvx

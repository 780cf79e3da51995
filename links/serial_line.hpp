// The serial line transport's one setting beyond the port it uses: the rate
// the line runs at, which tells a read how long a reply takes on the wire.
#pragma once

#include <cstdint>

#include "core/master_state.hpp"

namespace qvx::links {

// Set by the serial connects for the port they opened; 0 when unknown.
void set_line_rate(MasterState &m, std::uint32_t baudrate);

}  // namespace qvx::links

// The serial line transport's settings beyond the port it uses: the rate
// the line runs at and the character's length, which tell a read how long a
// reply takes on the wire and a request how long the silence before it is.
#pragma once

#include <cstdint>

#include "core/master_state.hpp"

namespace qvx::links {

// Set by the serial connects for the port they opened; 0 when unknown.
void set_line_rate(MasterState &m, std::uint32_t baudrate);
// The times of a character and of the silence between frames, again, for
// the rate set and the line's format (after SetLineFormat).
void time_line(MasterState &m);

}  // namespace qvx::links

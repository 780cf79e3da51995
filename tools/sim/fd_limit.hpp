// How many descriptors the simulator may hold: a device farm of thousands of
// TCP clients needs more than the usual soft limit of 1024.
#pragma once

#include <cstddef>

namespace sim {

// Raises RLIMIT_NOFILE's soft limit to its hard limit and returns the soft
// limit then in force.
std::size_t raise_fd_limit();

}  // namespace sim

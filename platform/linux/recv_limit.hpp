// The receive limit (SO_RCVTIMEO) of a socket: set at connect, and when a
// receive asks for another wait than the one its connection last set.
#pragma once

#include <cstdint>

namespace qvx::platform {

// False when the socket does not take it.
bool set_recv_limit(int fd, std::uint32_t ms);

}  // namespace qvx::platform

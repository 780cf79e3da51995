// The receive limit (SO_RCVTIMEO) of the socket in use, set only when it
// changes: at connect, and when a receive asks for another wait.
#pragma once

#include <cstdint>

namespace qvx::platform {

// False when the socket does not take it.
bool set_recv_limit(int fd, std::uint32_t ms);
// The socket is new or gone: the next receive sets its limit afresh.
void forget_recv_limit(int fd);

}  // namespace qvx::platform

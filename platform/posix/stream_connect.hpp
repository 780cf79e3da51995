// A TCP connect to one address with a bounded wait, shared by the connect to
// a dotted address and the connect to a host name.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "platform/platform.hpp"

namespace qvx::platform {

// Connects a stream socket to `addr` without blocking and waits at most
// `wait_ms` for the attempt to end. Returns the socket in blocking mode with
// TCP_NODELAY, or kNoSocket with nothing left open; `last_error` takes the
// refusal's code, or EINPROGRESS when the wait ran out; `os_error` why the
// attempt failed (the refusal's code, ETIMEDOUT when the wait ran out).
SockHandle stream_connect(const sockaddr *addr, socklen_t len, int wait_ms, std::int32_t *last_error,
                          std::int32_t *os_error);

}  // namespace qvx::platform

// A TCP connect to one address with a bounded wait, shared by the connect to
// a dotted address and the connect to a host name. The caller has started
// Windows Sockets.
#pragma once

#include <cstdint>

#include "platform/windows/win32.hpp"

namespace qvx::platform {

// Connects a stream socket to `addr` without blocking and waits at most
// `wait_ms` for the attempt to end. Returns the socket in blocking mode with
// TCP_NODELAY, or INVALID_SOCKET with the socket closed; `last_error` takes
// the connect call's code; `os_error` why the attempt failed (the refusal's
// code, WSAETIMEDOUT when the wait ran out).
SOCKET stream_connect(const sockaddr *addr, int len, std::uint32_t wait_ms, std::int32_t *last_error,
                      std::int32_t *os_error);

}  // namespace qvx::platform

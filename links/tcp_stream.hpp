// The TCP stream transport: exact-count transfers on the connected socket,
// each wait at most two seconds. A failure closes the connection.
#pragma once

#include <cstdint>

#include "platform/platform.hpp"

namespace qvx::links {

inline constexpr std::uint32_t kSocketWaitMs = 2000;

// 0 when all bytes went out; -1 on failure, after which the socket is closed
// and ConnectSocket holds none.
int SendNBytes(platform::SockHandle nSocket, const std::uint8_t *pBuffer, int iMessageLength);

// 0 when exactly iStillToReceive bytes arrived; -1 on a time-out (socket kept)
// or an error or end of stream (socket closed, ConnectSocket none). The
// first wait is at most `first_wait_ms`; every later one, once bytes have
// come, the full two seconds. `received` takes the count that came. With
// `expect_ready` each piece is first taken without a wait, which spares a
// wait call when it is there.
int ReceiveNBytes(platform::SockHandle nSocket, std::uint8_t *pBuffer, int iStillToReceive,
                  std::uint32_t first_wait_ms = kSocketWaitMs, int *received = nullptr,
                  bool expect_ready = false);

}  // namespace qvx::links

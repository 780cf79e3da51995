// Exact-count transfers on the TCP socket, each wait at most two seconds,
// and the receipt of one whole reply delimited by its MBAP header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/platform.hpp"

namespace qvx::links {

inline constexpr std::uint32_t kSocketWaitMs = 2000;

// 0 when all bytes went out; -1 on failure, after which the socket is closed
// and ConnectSocket holds none.
int SendNBytes(platform::SockHandle nSocket, const std::uint8_t *pBuffer, int iMessageLength);

// 0 when exactly iStillToReceive bytes arrived; -1 on a time-out (socket kept)
// or an error or end of stream (socket closed, ConnectSocket none).
int ReceiveNBytes(platform::SockHandle nSocket, std::uint8_t *pBuffer, int iStillToReceive);

enum class Rx : std::uint8_t {
  Ok,       // one whole reply answering `fc` is in the area
  Timeout,  // nothing came in time; the connection stays
  Broken,   // the connection was closed (error, or the stream lost its framing)
};

// Receives replies until one answers function code `fc`; replies to other
// requests are dropped as stale, for at most two seconds after the first.
// A write that meets the reply of a read still being collected keeps it, and
// that read's next receive takes it.
Rx receive_reply(std::uint8_t fc, std::span<std::uint8_t> area, std::size_t *len);

// A new connection starts with nothing kept from the last one.
void forget_held_reply();

}  // namespace qvx::links

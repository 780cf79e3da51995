// Datagrams on a connected UDP socket, one call each, never waiting.
#include <sys/socket.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace qvx::platform {

int dgram_send(SockHandle s, const std::uint8_t *data, int n) {
  for (;;) {
    const ssize_t r = ::send(s, data, static_cast<std::size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r >= 0 && r != n) errno = EMSGSIZE;  // a datagram goes whole or not at all
    return r == n ? n : -1;
  }
}

int dgram_recv(SockHandle s, std::uint8_t *buf, int n) {
  for (;;) {
    // An empty datagram is a datagram (0), not the end of a stream.
    const ssize_t r = ::recv(s, buf, static_cast<std::size_t>(n), MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kNotReady;
    return static_cast<int>(r);
  }
}

}  // namespace qvx::platform

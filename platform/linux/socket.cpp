// TCP on Linux sockets: a non-blocking connect with a two-second wait, then
// blocking transfers behind poll() waits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"
#include "platform/linux/poll_wait.hpp"
#include "platform/linux/stream_connect.hpp"

namespace qvx::platform {

SockHandle tcp_connect(const char *ip, std::uint16_t port, std::int32_t *last_error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip, &addr.sin_addr) != 1) return kNoSocket;
  return stream_connect(reinterpret_cast<const sockaddr *>(&addr), sizeof addr, kConnectWaitMs, last_error);
}

Wait sock_wait(SockHandle s, bool for_write, std::uint32_t ms) {
  return poll_wait(s, for_write ? POLLOUT : POLLIN, static_cast<int>(ms));
}

namespace {

// One send/recv call, resumed after a signal; `busy` is what a call that
// would have to wait gives.
int send_once(SockHandle s, const std::uint8_t *data, int n, int busy) {
  for (;;) {
    // Never block inside send: a blocking send of more than the buffer holds
    // would wait for a peer that stopped reading without any time limit. The
    // wait before each send is the limit.
    const ssize_t r = ::send(s, data, static_cast<std::size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return busy;
    return static_cast<int>(r);
  }
}

int recv_once(SockHandle s, std::uint8_t *buf, int n, int flags) {
  for (;;) {
    const ssize_t r = ::recv(s, buf, static_cast<std::size_t>(n), flags);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kNotReady;
    if (r == 0) errno = ECONNRESET;  // the peer closed: report it as a reset
    return static_cast<int>(r);
  }
}

}  // namespace

// After the wait a full buffer just sends nothing.
int sock_send(SockHandle s, const std::uint8_t *data, int n) { return send_once(s, data, n, 0); }
int sock_recv(SockHandle s, std::uint8_t *buf, int n) { return recv_once(s, buf, n, 0); }
int sock_send_now(SockHandle s, const std::uint8_t *data, int n) { return send_once(s, data, n, kNotReady); }
int sock_recv_now(SockHandle s, std::uint8_t *buf, int n) { return recv_once(s, buf, n, MSG_DONTWAIT); }

std::int32_t sock_last_error() { return errno; }

void sock_release(SockHandle s) {
  if (s >= 0) ::close(s);
}

}  // namespace qvx::platform

// TCP on Linux sockets: a non-blocking connect with a two-second wait, then
// sends that never block and receives that block for at most the limit set
// on the socket (SO_RCVTIMEO), so a reply costs one call. The limit is set
// again only when the connection's own record says it differs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"
#include "platform/posix/poll_wait.hpp"
#include "platform/posix/recv_limit.hpp"
#include "platform/posix/stream_connect.hpp"

namespace qvx::platform {

bool set_recv_limit(int fd, std::uint32_t ms) {
  const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

SockHandle tcp_connect(const char *ip, std::uint16_t port, std::int32_t *last_error, std::int32_t *os_error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip, &addr.sin_addr) != 1) return kNoSocket;
  std::int32_t why = 0;
  const SockHandle s = stream_connect(reinterpret_cast<const sockaddr *>(&addr), sizeof addr, kConnectWaitMs, last_error, &why);
  if (os_error != nullptr) *os_error = s == kNoSocket ? why : 0;
  return s;
}

Wait sock_wait(SockHandle s, bool for_write, std::uint32_t ms) {
  return poll_wait(s, for_write ? POLLOUT : POLLIN, static_cast<int>(ms));
}

namespace {

// One send/recv call, resumed after a signal; `busy` is what a call that
// would have to wait gives.
QVX_HOT int send_once(SockHandle s, const std::uint8_t *data, int n, int busy) {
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
QVX_HOT int sock_send_now(SockHandle s, const std::uint8_t *data, int n) {
  return send_once(s, data, n, kNotReady);
}
int sock_recv_now(SockHandle s, std::uint8_t *buf, int n) { return recv_once(s, buf, n, MSG_DONTWAIT); }

QVX_HOT int sock_recv_within(SockHandle s, std::uint8_t *buf, int n, std::uint32_t ms, RecvLimit &limit) {
  if (ms == 0) return sock_recv_now(s, buf, n);
  if (limit.fd != s || limit.ms != ms) {
    limit = {};
    if (!set_recv_limit(s, ms)) return -1;
    limit = {s, ms};
  }
  const ssize_t r = ::recv(s, buf, static_cast<std::size_t>(n), 0);
  if (r > 0) return static_cast<int>(r);
  if (r == 0) {
    errno = ECONNRESET;  // the peer closed: report it as a reset
    return 0;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return kNotReady;
  return errno == EINTR ? kInterrupted : -1;
}

std::int32_t sock_last_error() { return errno; }

void sock_release(SockHandle s) {
  if (s >= 0) ::close(s);
}

}  // namespace qvx::platform

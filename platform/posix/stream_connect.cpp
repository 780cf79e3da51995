#include "platform/posix/stream_connect.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/poll_wait.hpp"
#include "platform/posix/recv_limit.hpp"

namespace qvx::platform {
namespace {

bool set_nonblocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

SockHandle fail(int fd) {
  ::close(fd);
  return kNoSocket;
}

}  // namespace

SockHandle stream_connect(const sockaddr *addr, socklen_t len, int wait_ms, std::int32_t *last_error,
                          std::int32_t *os_error) {
  const int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    *last_error = *os_error = errno;
    return kNoSocket;
  }
  if (!set_nonblocking(fd, true)) return fail(fd);

  if (::connect(fd, addr, len) != 0) {
    *last_error = *os_error = errno;
    if (errno != EINPROGRESS) return fail(fd);
    // Writable means the attempt ended, not that it succeeded: a refused
    // connect is writable too, so its own outcome decides.
    if (const Wait w = poll_wait(fd, POLLOUT, wait_ms); w != Wait::Ready) {
      *os_error = w == Wait::Timeout ? ETIMEDOUT : errno;
      return fail(fd);
    }
    int err = 0;
    socklen_t err_len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return fail(fd);
    if (err != 0) {
      *last_error = *os_error = err;
      return fail(fd);
    }
  }
  if (!set_nonblocking(fd, false)) return fail(fd);
  // Requests are a few bytes each and latency is the point.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A reply's wait, set once here: the usual receive needs no call to set it.
  set_recv_limit(fd, kRecvWaitMs);
  return fd;
}

}  // namespace qvx::platform

#include "platform/posix/poll_wait.hpp"

#include <cerrno>

namespace qvx::platform {

Wait poll_wait(int fd, short events, int timeout_ms) {
  if (fd < 0) {
    errno = EBADF;
    return Wait::Error;
  }
  const std::uint64_t deadline = now_ms() + static_cast<std::uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    pollfd p{fd, events, 0};
    const std::uint64_t now = now_ms();
    const int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
    const int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Wait::Error;
    if (r == 0) {
      errno = ETIMEDOUT;
      return Wait::Timeout;
    }
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return Wait::Error;
    }
    // The event, or POLLERR/POLLHUP: the call that follows reports which
    // (data first, then the end of stream or the error).
    return Wait::Ready;
  }
}

}  // namespace qvx::platform

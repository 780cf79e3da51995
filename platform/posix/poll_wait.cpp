#include "platform/posix/poll_wait.hpp"

#include <cerrno>

namespace qvx::platform {

Wait poll_wait(int fd, short events, int timeout_ms) {
  if (fd < 0) {
    errno = EBADF;
    return Wait::Error;
  }
  if (timeout_ms < 0) timeout_ms = 0;
  // One look at the clock per wait: the first poll gets the whole time, and
  // only a wait that a signal cut short works out what is left.
  const std::uint64_t deadline = now_ms() + static_cast<std::uint64_t>(timeout_ms);
  int left = timeout_ms;
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) {
      const std::uint64_t now = now_ms();
      left = now >= deadline ? 0 : static_cast<int>(deadline - now);
      continue;
    }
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

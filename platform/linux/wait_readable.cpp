// Waiting on many links at once: one poll() over all of them.
#include <poll.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace qvx::platform {

int wait_readable(WaitItem *items, std::size_t n, std::uint32_t ms) {
  if (n > kMaxWaitItems) return -1;
  pollfd fds[kMaxWaitItems];
  for (std::size_t i = 0; i < n; ++i) {
    fds[i] = {static_cast<int>(items[i].handle), POLLIN, 0};
    items[i].ready = false;
  }
  // One look at the clock only when a signal cuts the wait short.
  const std::uint64_t end = now_ms() + ms;
  int r;
  for (int left = static_cast<int>(ms);;) {
    r = ::poll(fds, n, left);
    if (r >= 0 || errno != EINTR) break;
    const std::uint64_t now = now_ms();
    left = now >= end ? 0 : static_cast<int>(end - now);
  }
  if (r <= 0) return r;
  int marked = 0;
  for (std::size_t i = 0; i < n; ++i) {
    items[i].ready = fds[i].revents != 0;  // data, or the end or failure of the link
    marked += items[i].ready ? 1 : 0;
  }
  return marked;
}

}  // namespace qvx::platform

#include "fd_limit.hpp"

#include <sys/resource.h>

namespace sim {

std::size_t raise_fd_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur != lim.rlim_max) {
    rlimit want = lim;
    want.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &want) == 0) lim = want;
  }
  // RLIM_INFINITY is not a count; the kernel caps descriptors far below it anyway.
  constexpr rlim_t kCap = 1 << 20;
  return static_cast<std::size_t>(lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > kCap ? kCap : lim.rlim_cur);
}

}  // namespace sim

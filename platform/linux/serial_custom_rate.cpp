// Rates that termios has no name for, set through termios2 with BOTHER.
// Only this file sees the kernel's termbits; <termios.h> must stay out.
#include "platform/posix/system.hpp"

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace qvx::platform {
namespace {

int ioctl_retry(int fd, unsigned long req, termios2 *t) {
  int r;
  do {
    r = ::ioctl(fd, req, t);
  } while (r != 0 && errno == EINTR);
  return r;
}

// Drivers report the rate they actually run; a rounding within 2 % still
// carries 8N1 frames, a fallback to another rate does not.
bool close_enough(std::uint32_t got, std::uint32_t want) {
  const std::uint32_t diff = got > want ? got - want : want - got;
  return std::uint64_t{diff} * 50u <= want;
}

}  // namespace

bool serial_set_custom_rate(int fd, std::uint32_t baudrate) {
  if (baudrate == 0) return false;  // "hang up" on POSIX, not a rate
  termios2 t{};
  if (ioctl_retry(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ospeed = baudrate;
  t.c_ispeed = baudrate;
  if (ioctl_retry(fd, TCSETS2, &t) != 0) return false;

  termios2 now{};
  if (ioctl_retry(fd, TCGETS2, &now) != 0) return false;
  return close_enough(now.c_ospeed, baudrate) && close_enough(now.c_ispeed, baudrate);
}

}  // namespace qvx::platform

#else

namespace qvx::platform {

// No custom-rate interface here: only the termios rates exist.
bool serial_set_custom_rate(int, std::uint32_t) { return false; }

}  // namespace qvx::platform

#endif

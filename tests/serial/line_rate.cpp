// Only this file sees the kernel's termbits; <termios.h> must stay out.
#include "serial/line_rate.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace qvx::test {

bool line_rates(int fd, std::uint32_t *out, std::uint32_t *in) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  *out = t.c_ospeed;
  *in = t.c_ispeed;
  return true;
}

}  // namespace qvx::test

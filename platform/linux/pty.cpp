/*
 * Recognises a pseudo-terminal by its device number.
 */
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/posix/system.hpp"

namespace qvx::platform {

bool is_pty(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned maj = major(st.st_rdev);
  // Linux reserves these majors for Unix98 pty slaves; a /dev/ptmx master has 5.
  return maj >= 136 && maj <= 143;
}

}  // namespace qvx::platform

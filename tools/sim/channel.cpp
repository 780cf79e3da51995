/*
 * Moves bytes directly through a descriptor that the object owns.
 */
#include "channel.hpp"

#include <unistd.h>

#include <cerrno>

namespace sim {

FdChannel::~FdChannel() {
  if (fd_ >= 0) close(fd_);
}

ssize_t FdChannel::read(std::uint8_t *buf, std::size_t n) {
  const ssize_t got = ::read(fd_, buf, n);
  // As EAGAIN, an idle tty reads as "wait", not as closed.
  if (got == 0 && !eof_closes_) {
    errno = EAGAIN;
    return -1;
  }
  return got;
}

ssize_t FdChannel::write(const std::uint8_t *buf, std::size_t n) { return ::write(fd_, buf, n); }

}  // namespace sim

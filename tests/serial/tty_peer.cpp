/*
 * Drives one end of a pty in raw mode for tests, and gives them frame and descriptor helpers. The
 * descriptor is non-blocking, so waiting happens in poll with a limit; take and take_all differ
 * only in how they repeat read_once.
 */
#include "serial/tty_peer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/crc.hpp"

namespace qvx::test {

TtyPeer::TtyPeer(const std::string &path) {
  // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios t{};
  if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) return;
  ::cfmakeraw(&t);
  ::tcsetattr(fd_, TCSANOW, &t);
}

TtyPeer::~TtyPeer() {
  if (fd_ >= 0) ::close(fd_);
}

void TtyPeer::send(const Bytes &b) {
  std::size_t done = 0;
  while (done < b.size()) {
    pollfd p{fd_, POLLOUT, 0};
    // The second allowed here starts anew after each partial write; when it runs out, the
    // remaining bytes are dropped without a report.
    if (::poll(&p, 1, 1000) <= 0) return;
    const ssize_t w = ::write(fd_, b.data() + done, b.size() - done);
    if (w > 0) done += static_cast<std::size_t>(w);
    else if (errno != EAGAIN && errno != EINTR) return;
  }
}

namespace {

long now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// One poll and one read; false when nothing came within `wait_ms` or the
// descriptor failed.
bool read_once(int fd, Bytes &out, std::size_t max, int wait_ms) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return false;
    std::uint8_t buf[512];
    // The cap at max leaves surplus bytes queued in the tty for the next call.
    const ssize_t r = ::read(fd, buf, std::min(sizeof buf, max));
    if (r > 0) {
      out.insert(out.end(), buf, buf + r);
      return true;
    }
    if (r == 0 || (errno != EAGAIN && errno != EINTR)) return false;
  }
}

}  // namespace

Bytes TtyPeer::take(std::size_t n, int timeout_ms) {
  Bytes out;
  const long deadline = now_ms() + timeout_ms;
  while (out.size() < n) {
    // Recomputed each round, so bytes that trickle in cannot stretch the total wait.
    const long left = deadline - now_ms();
    if (left <= 0 || !read_once(fd_, out, n - out.size(), static_cast<int>(left))) break;
  }
  return out;
}

Bytes TtyPeer::take_all(int quiet_ms) {
  Bytes out;
  // Each chunk restarts the quiet interval; with 0 only bytes already queued are taken.
  while (read_once(fd_, out, SIZE_MAX, quiet_ms)) {
  }
  return out;
}

Bytes with_crc(Bytes b) {
  const std::uint16_t crc = CalculateModbusCRC(b.data(), static_cast<std::int32_t>(b.size()));
  // The cast keeps the low byte: a CRC of 0x1234 is appended as 34 12.
  b.push_back(static_cast<std::uint8_t>(crc));
  b.push_back(static_cast<std::uint8_t>(crc >> 8));
  return b;
}

int open_fd_count() {
  DIR *d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent *e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n - 1;  // the directory's own descriptor
}

}  // namespace qvx::test

/*
 * Builds two raw ptys and carries bytes between their masters on one thread, which sleeps in poll
 * until a master is ready or the stop pipe has a byte. Each direction holds at most one 4096-byte
 * chunk and reads no more until that is written out, so a slow reader holds back the writer. The
 * destructor stops and joins the thread before closing the descriptors it uses.
 */
#include "support/pty_pair.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace qvx::test {
namespace {

void close_fd(int &fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Non-blocking mode lets a write to a nearly full pty return short instead of stalling the other
// direction and the stop byte.
bool set_flags(int fd) {
  return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 &&
         ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}

bool make_raw(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// Bytes on their way from one master to the other.
struct Direction {
  int from;
  int to;
  std::uint8_t buf[4096];
  std::size_t head = 0;
  std::size_t tail = 0;

  bool empty() const { return head == tail; }
  // One step: take in what `from` has, or hand on what is held.
  void step() {
    if (empty()) {
      const ssize_t r = ::read(from, buf, sizeof buf);
      head = 0;
      tail = r > 0 ? static_cast<std::size_t>(r) : 0;
      return;
    }
    const ssize_t w = ::write(to, buf + head, tail - head);
    // After a short write the rest stays: with 100 bytes held and 60 taken, the next step sends
    // the last 40.
    if (w > 0) head += static_cast<std::size_t>(w);
  }
};

}  // namespace

bool open_raw_pty(int *master, int *slave, std::string *path) {
  char name[128] = {};
  if (::openpty(master, slave, name, nullptr, nullptr) != 0) return false;
  *path = name;
  return ::fcntl(*master, F_SETFD, FD_CLOEXEC) == 0 && make_raw(*slave);
}

std::unique_ptr<PtyPair> PtyPair::open() {
  std::unique_ptr<PtyPair> p(new PtyPair);
  for (int i = 0; i < 2; ++i) {
    char name[128] = {};
    if (::openpty(&p->master_[i], &p->slave_[i], name, nullptr, nullptr) != 0) return nullptr;
    p->path_[i] = name;
    if (!set_flags(p->master_[i]) || !set_flags(p->slave_[i]) || !make_raw(p->slave_[i])) return nullptr;
  }
  if (::pipe2(p->stop_, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  p->thread_ = std::thread([raw = p.get()] { raw->relay(); });
  return p;
}

PtyPair::~PtyPair() {
  if (thread_.joinable()) {
    const char b = 0;
    // relay() polls without a time-out, so join() would hang if a signal cost the stop byte.
    while (::write(stop_[1], &b, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (int i = 0; i < 2; ++i) {
    close_fd(master_[i]);
    close_fd(slave_[i]);
    close_fd(stop_[i]);
  }
}

// Counts on the slave end without consuming anything.
std::size_t PtyPair::queued_at_a() const {
  int n = 0;
  return ::ioctl(slave_[0], FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool PtyPair::wait_queued_at_a(std::size_t n, int ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (queued_at_a() < n) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void PtyPair::relay() {
  Direction d[2];
  d[0].from = master_[0];
  d[0].to = master_[1];
  d[1].from = master_[1];
  d[1].to = master_[0];
  for (;;) {
    pollfd p[3] = {{stop_[0], POLLIN, 0}, {}, {}};
    for (int i = 0; i < 2; ++i) {
      // POLLOUT is asked for only while bytes are held; an idle writable master would otherwise
      // make the loop spin.
      p[i + 1] = d[i].empty() ? pollfd{d[i].from, POLLIN, 0} : pollfd{d[i].to, POLLOUT, 0};
    }
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[0].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (p[i + 1].revents != 0) d[i].step();
    }
  }
}

}  // namespace qvx::test

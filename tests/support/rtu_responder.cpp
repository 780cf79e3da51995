/*
 * One worker thread gathers bytes until the line falls quiet, records the frame, then runs the
 * script and writes its reply before it listens again. The constructor opens the tty and starts
 * the thread; the destructor joins it before closing the descriptor it uses. Callers of frames()
 * share the recorded list through the mutex and get a copy.
 */
#include "support/rtu_responder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "support/fault_server.hpp"

namespace qvx::test {
namespace {

// A pty hands a frame over at once; this much silence ends it.
constexpr int kQuietMs = 15;

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

void write_all(int fd, const RtuResponder::Bytes &b) {
  std::size_t done = 0;
  // The time limit keeps a peer that stops reading from holding up the destructor's join for good.
  const std::int64_t end = mono_ms() + 2000;
  while (done < b.size() && mono_ms() < end) {
    const ssize_t w = ::write(fd, b.data() + done, b.size() - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
    } else if (errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 5);
    }
  }
}

}  // namespace

RtuResponder::RtuResponder(const std::string &tty, Script script, int lifetime_ms)
    : script_(std::move(script)), deadline_ms_(mono_ms() + lifetime_ms) {
  fd_ = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios t{};
  if (fd_ >= 0 && ::tcgetattr(fd_, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd_, TCSANOW, &t);
  }
  if (fd_ >= 0) thread_ = std::thread([this] { run(); });
}

RtuResponder::~RtuResponder() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::vector<RtuResponder::Bytes> RtuResponder::frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_;
}

void RtuResponder::run() {
  Bytes frame;
  while (!stop_ && mono_ms() < deadline_ms_) {
    // With no bytes yet, waking every 50 ms lets the loop notice a stop or the deadline.
    if (readable(fd_, frame.empty() ? 50 : kQuietMs)) {
      std::uint8_t buf[512];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) frame.insert(frame.end(), buf, buf + n);
      continue;
    }
    if (frame.empty()) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      frames_.push_back(frame);
    }
    // Runs outside the lock, so a slow script does not block frames(). The frame is recorded
    // first, so whoever has the reply finds its request there.
    write_all(fd_, script_(frame));
    frame.clear();
  }
}

}  // namespace qvx::test

// The serial port on Linux: a tty descriptor in raw 8N1 whose reads and
// writes end by count or by the fixed time-outs, emulated with poll().
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"
#include "platform/linux/com_device.hpp"
#include "platform/linux/poll_wait.hpp"
#include "platform/linux/serial_line.hpp"

namespace qvx::platform {
namespace {

constexpr std::uint64_t kIntervalMs = 100;  // longest pause between two bytes
constexpr std::uint64_t kConstantMs = 100;  // added once to a read's or write's limit
// Plus 1 ms per byte asked for or written.

int left_ms(std::uint64_t deadline) {
  const std::uint64_t now = now_ms();
  return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

}  // namespace

// The descriptor stays non-blocking: the open never waits for a carrier,
// and a write can be cut off at its time limit instead of hanging on a
// full queue.
DevHandle serial_open_path(const char *path, std::uint32_t baudrate) {
  if (path == nullptr) return kNoHandle;
  int fd;
  do {
    fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoHandle;
  if (!serial_configure(fd, baudrate)) {
    ::close(fd);
    return kNoHandle;
  }
  return fd;
}

DevHandle serial_open_port(std::uint16_t nport, const char *, std::uint32_t baudrate) {
  char path[kComDeviceSize];
  if (!com_device_path(nport, path)) return kNoHandle;
  return serial_open_path(path, baudrate);
}

std::size_t serial_read(DevHandle h, std::uint8_t *buf, std::size_t n) {
  std::uint64_t last_byte = 0;
  return serial_read_until(h, buf, n, now_ms() + n + kConstantMs, &last_byte);
}

std::size_t serial_read_until(DevHandle h, std::uint8_t *buf, std::size_t n, std::uint64_t total_deadline,
                              std::uint64_t *last_byte) {
  if (h < 0 || n == 0) return 0;
  std::size_t got = 0;
  while (got < n) {
    // The interval limit starts only with the first byte.
    std::uint64_t deadline = total_deadline;
    if (*last_byte != 0 && *last_byte + kIntervalMs < deadline) deadline = *last_byte + kIntervalMs;
    if (poll_wait(h, POLLIN, left_ms(deadline)) != Wait::Ready) break;
    const ssize_t r = ::read(h, buf + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      *last_byte = now_ms();
      continue;
    }
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    break;  // hung up or failed: deliver what came
  }
  return got;
}

void serial_discard_input(DevHandle h) {
  if (h >= 0) ::tcflush(h, TCIFLUSH);
}

void serial_write(DevHandle h, const std::uint8_t *data, std::size_t n) {
  if (h < 0) return;
  const std::uint64_t deadline = now_ms() + n + kConstantMs;
  std::size_t done = 0;
  while (done < n) {
    if (poll_wait(h, POLLOUT, left_ms(deadline)) != Wait::Ready) return;
    const ssize_t r = ::write(h, data + done, n - done);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
    } else if (r < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    }
  }
}

}  // namespace qvx::platform

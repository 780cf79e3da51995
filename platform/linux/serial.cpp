// The serial port on Linux: a tty descriptor in raw 8N1 whose reads and
// writes end by count or by the fixed time-outs, emulated with poll(). A
// paced read sleeps while the reply is still on the wire and wakes for the
// bytes it finds, not once for every byte.
#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
// Longest sleep of a paced read: bytes found after it count as come at its
// end, so a reply that stops ends at most this much after the interval.
constexpr std::uint64_t kSliceUs = 25000;
// A sleep may end this much late (the kernel's default timer slack): a
// paced read aims that much early, so it does not wake after the reply.
constexpr std::uint64_t kSlackUs = 50;

int left_ms(std::uint64_t deadline) {
  const std::uint64_t now = now_ms();
  return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

// When a read must end: at the deadline, or 100 ms after the last byte.
std::uint64_t read_end_ms(std::uint64_t deadline, std::uint64_t last_byte) {
  return last_byte != 0 && last_byte + kIntervalMs < deadline ? last_byte + kIntervalMs : deadline;
}

void sleep_until_us(std::uint64_t t_us) {
  const timespec ts{static_cast<time_t>(t_us / 1000000u), static_cast<long>(t_us % 1000000u) * 1000L};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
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
    if (poll_wait(h, POLLIN, left_ms(read_end_ms(total_deadline, *last_byte))) != Wait::Ready) break;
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

std::size_t serial_read_paced(DevHandle h, std::uint8_t *buf, std::size_t n, std::size_t want,
                              std::uint64_t deadline, std::uint64_t *last_byte, LinePace &pace) {
  if (h < 0 || want == 0 || n < want) return 0;
  std::size_t got = 0;
  while (got < want) {
    const std::uint64_t end = read_end_ms(deadline, *last_byte);
    // The last byte still missing cannot be in before `ready`: until then a
    // wake-up per byte would only find part of them.
    const std::uint64_t missing = std::max<std::uint64_t>(want - got, pace.expect);
    const std::uint64_t ready = pace.char_us == 0 ? 0 : pace.flow_us + (missing - 1) * pace.char_us;
    const std::uint64_t now = now_us();
    std::uint64_t until = ready < now + kSlackUs ? 0 : ready < now + kSliceUs ? ready - kSlackUs : now + kSliceUs;
    if (until > end * 1000) until = end * 1000;
    const bool sleeps = until > now;
    if (sleeps) {
      sleep_until_us(until);
    } else if (poll_wait(h, POLLIN, left_ms(end)) != Wait::Ready) {
      break;  // the wait is over (a last look at the line found nothing)
    }
    const ssize_t r = ::read(h, buf + got, n - got);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
      *last_byte = now_ms();
      pace.flow_us = now_us();
      pace.expect -= std::min<std::uint32_t>(pace.expect, static_cast<std::uint32_t>(r));
      continue;
    }
    // Nothing yet: the wait ends it. A read after a sleep, not a poll, may
    // also give 0 for that (a line whose VMIN another program set to 0);
    // after a poll 0 is a hang-up.
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (r == 0 && sleeps) continue;
    break;  // hung up or failed: deliver what came
  }
  return got;
}

int serial_read_now(DevHandle h, std::uint8_t *buf, std::size_t n) {
  if (h < 0) return -1;
  for (;;) {
    const ssize_t r = ::read(h, buf, n);  // the descriptor is non-blocking
    if (r >= 0) return static_cast<int>(r);
    if (errno == EINTR) continue;
    return errno == EAGAIN ? 0 : -1;
  }
}

void serial_discard_input(DevHandle h) {
  if (h >= 0) ::tcflush(h, TCIFLUSH);
}

void serial_write(DevHandle h, const std::uint8_t *data, std::size_t n) {
  if (h < 0) return;
  const std::uint64_t deadline = now_ms() + n + kConstantMs;
  std::size_t done = 0;
  // A request nearly always finds room in the output queue: write first, and
  // wait for room only when the queue is full.
  bool wait = false;
  while (done < n) {
    if (wait && poll_wait(h, POLLOUT, left_ms(deadline)) != Wait::Ready) return;
    const ssize_t r = ::write(h, data + done, n - done);
    wait = true;
    if (r > 0) {
      done += static_cast<std::size_t>(r);
    } else if (r < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    }
  }
}

}  // namespace qvx::platform

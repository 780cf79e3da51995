// Modbus RTU on an existing tty (a serial port or a pty's slave end), framed
// by the simulator itself and answered by libmodbus.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "servers.hpp"
#include "stop.hpp"
#include "stream_peer.hpp"

namespace sim {

namespace {

bool speed_for(std::uint32_t baud, speed_t &out) {
  static constexpr struct { std::uint32_t baud; speed_t speed; } kRates[] = {
      {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
      {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
      {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const auto &r : kRates)
    if (r.baud == baud) return out = r.speed, true;
  return false;
}

// Raw 8N1 at the rate, every time: a pty keeps whatever the last program set.
bool set_line(int fd, speed_t speed) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
  tcflush(fd, TCIFLUSH);  // requests left from an earlier run are stale
  return true;
}

// RTU ends a frame of unknown length with 3.5 characters of silence; a pty
// or a loaded machine can leave gaps that long inside one write, so never
// less than 20 ms.
std::chrono::nanoseconds silence_at(std::uint32_t baud) {
  const auto chars = std::chrono::nanoseconds(35'000'000'000LL / baud);  // 10 bits per character
  return std::max<std::chrono::nanoseconds>(chars, std::chrono::milliseconds(20));
}

}  // namespace

int serve_rtu(const Options &opt, Responder &r) {
  speed_t speed{};
  if (!speed_for(opt.baud, speed)) {
    std::fprintf(stderr, "quorvex-sim: --baud %u is not a standard rate (1200..921600)\n", opt.baud);
    return 2;
  }
  int fd = open(opt.tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "quorvex-sim: cannot open %s: %s\n", opt.tty.c_str(), std::strerror(errno));
    return 1;
  }
  if (!set_line(fd, speed)) {
    std::fprintf(stderr, "quorvex-sim: %s is not a tty: %s\n", opt.tty.c_str(), std::strerror(errno));
    close(fd);
    return 1;
  }
  std::printf("quorvex-sim: serving RTU on %s\n", opt.tty.c_str());
  std::fflush(stdout);

  StreamPeer line(std::make_unique<FdChannel>(fd, false), Framing::rtu, silence_at(opt.baud), StreamPeer::Clock::now());
  int rc = 0;
  while (!should_stop()) {
    pollfd p{fd, line.events(), 0};
    int n = poll(&p, 1, poll_timeout_ms(line.deadline()));
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "quorvex-sim: poll: %s\n", std::strerror(errno));
      rc = 1;
      break;
    }
    const auto now = StreamPeer::Clock::now();
    if (n == 0 && line.deadline() > now) continue;
    const bool hung_up = (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN);
    if (hung_up || !line.service(p.revents, r, now)) {
      std::fprintf(stderr, "quorvex-sim: %s hung up\n", opt.tty.c_str());
      rc = 1;
      break;
    }
  }
  return rc;  // the line closes the descriptor
}

}  // namespace sim

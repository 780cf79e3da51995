// Modbus RTU on an existing tty (a serial port or a pty's slave end).
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "request.hpp"
#include "servers.hpp"
#include "stop.hpp"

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

// libmodbus marks the frame after one for another unit as a confirmation to
// ignore, which on a point-to-point line is the master's next request; a
// fresh context on the same descriptor forgets that mark.
modbus_t *fresh_context(const Options &opt, int fd) {
  modbus_t *ctx = modbus_new_rtu(opt.tty.c_str(), static_cast<int>(opt.baud), 'N', 8, 1);
  if (ctx == nullptr) return nullptr;
  modbus_set_slave(ctx, opt.unit);
  modbus_set_socket(ctx, fd);
  make_prompt(ctx);
  return ctx;
}

void drop_context(modbus_t *ctx) {
  modbus_set_socket(ctx, -1);  // the descriptor outlives the context
  modbus_free(ctx);
}

}  // namespace

int serve_rtu(const Options &opt, modbus_mapping_t *m) {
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
  modbus_t *ctx = fresh_context(opt, fd);
  if (ctx == nullptr) {
    std::fprintf(stderr, "quorvex-sim: %s\n", modbus_strerror(errno));
    close(fd);
    return 1;
  }
  std::printf("quorvex-sim: serving RTU on %s\n", opt.tty.c_str());
  std::fflush(stdout);

  unsigned char req[MODBUS_RTU_MAX_ADU_LENGTH];
  int rc = 0;
  while (!should_stop()) {
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, poll_timeout_ms());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "quorvex-sim: poll: %s\n", std::strerror(errno));
      rc = 1;
      break;
    }
    if (n == 0) continue;
    if (!(p.revents & POLLIN)) {  // hang-up with nothing left to read
      std::fprintf(stderr, "quorvex-sim: %s hung up\n", opt.tty.c_str());
      rc = 1;
      break;
    }
    int len = modbus_receive(ctx, req);
    if (len > 0) {
      answer(ctx, m, opt, req, len);
    } else if (len == 0) {
      modbus_t *next = fresh_context(opt, fd);
      if (next != nullptr) {
        drop_context(ctx);
        ctx = next;
      }
    }
    // len < 0: a broken or partial frame; the byte time-out already skipped it.
  }
  drop_context(ctx);
  close(fd);
  return rc;
}

}  // namespace sim

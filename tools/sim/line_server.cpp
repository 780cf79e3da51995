// Modbus RTU or ASCII on an existing tty (a serial port or a pty's slave
// end) in any line format, framed by the simulator itself and answered by
// libmodbus.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// The slave end of a Unix 98 pty (/dev/pts/N): character majors 136-143.
bool is_pty(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

enum class LineSet { ok, not_a_tty, refused };

// Raw, at the rate and format, every time: a pty keeps whatever the last
// program set.
LineSet set_line(int fd, speed_t speed, const LineFormat &f) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return LineSet::not_a_tty;
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CSIZE | CRTSCTS);
  t.c_cflag |= (f.data_bits == 7 ? CS7 : CS8) | CLOCAL | CREAD;
  if (f.parity != 'N') t.c_cflag |= PARENB;
  if (f.parity == 'O') t.c_cflag |= PARODD;
  if (f.stop_bits == 2) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  if (f.parity != 'N') t.c_iflag |= INPCK;  // a byte with a parity error reads as 0: its frame's check fails
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    // A pty forces 8 data bits and no parity whatever it is asked, and
    // glibc, reading the settings back, reports EINVAL although the kernel
    // took them: on a pty what it can hold is what counts. A real port that
    // will not take the format is refused.
    const int why = errno;
    termios got{};
    constexpr tcflag_t kForced = CSIZE | PARENB;
    const bool pty_took_it = why == EINVAL && is_pty(fd) && tcgetattr(fd, &got) == 0 &&
                             cfgetospeed(&got) == speed && (got.c_cflag & ~kForced) == (t.c_cflag & ~kForced);
    errno = why;
    if (!pty_took_it) return LineSet::refused;
  }
  tcflush(fd, TCIFLUSH);  // requests left from an earlier run are stale
  return LineSet::ok;
}

// RTU ends a frame of unknown length with 3.5 characters of silence; a pty
// or a loaded machine can leave gaps that long inside one write, so never
// less than 20 ms.
PeerTiming timing_for(const Options &opt) {
  PeerTiming t;
  if (opt.mode == Options::Mode::ascii) {
    t.char_gap = std::chrono::milliseconds(opt.gap_limit_ms);
    return t;
  }
  t.frame_gap = frame_gap(opt.baud, opt.format);
  t.end_silence = std::max<PeerTiming::Duration>(t.frame_gap, std::chrono::milliseconds(20));
  return t;
}

}  // namespace

int serve_line(const Options &opt, Responder &r) {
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
  const LineSet set = set_line(fd, speed, opt.format);
  if (set != LineSet::ok) {
    if (set == LineSet::not_a_tty)
      std::fprintf(stderr, "quorvex-sim: %s is not a tty: %s\n", opt.tty.c_str(), std::strerror(errno));
    else
      std::fprintf(stderr, "quorvex-sim: %s does not take %u baud %d%c%d: %s\n", opt.tty.c_str(), opt.baud,
                   opt.format.data_bits, opt.format.parity, opt.format.stop_bits, std::strerror(errno));
    close(fd);
    return 1;
  }
  const bool ascii = opt.mode == Options::Mode::ascii;
  std::printf("quorvex-sim: serving %s on %s\n", ascii ? "ASCII" : "RTU", opt.tty.c_str());
  std::fflush(stdout);

  StreamPeer line(std::make_unique<FdChannel>(fd, false), ascii ? Framing::ascii : Framing::rtu, timing_for(opt),
                  StreamPeer::Clock::now());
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

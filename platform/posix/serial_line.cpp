#include "platform/posix/serial_line.hpp"

#include <termios.h>

#include <cerrno>

#include "platform/posix/system.hpp"

namespace qvx::platform {
namespace {

struct Rate {
  std::uint32_t bps;
  speed_t code;
};

// Every rate termios names. B0 is left out: it means "hang up", not a rate.
constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

bool standard_rate(std::uint32_t bps, speed_t *code) {
  for (const Rate &r : kRates) {
    if (r.bps == bps) {
      *code = r.code;
      return true;
    }
  }
  return false;
}

// The character bits of `f` in c_cflag terms.
tcflag_t format_flags(const LineFormat &f) {
  tcflag_t c = f.data_bits == 7 ? CS7 : CS8;
  if (f.parity != 'N') c |= PARENB;
  if (f.parity == 'O') c |= PARODD;
  if (f.stop_bits == 2) c |= CSTOPB;
  return c;
}

constexpr tcflag_t kFormatMask = CSIZE | PARENB | PARODD | CSTOPB;

// Raw bytes both ways: no translation, no echo, no signals, no software or
// hardware flow control; the caller's data bits, parity (checked on input:
// a byte that fails it reads as 0, which the frame's check then refuses)
// and stop bits, receiver on, modem status lines ignored. A read returns
// what is there (poll decides when to read).
void make_raw(termios &t, const LineFormat &f) {
  t.c_iflag = f.parity == 'N' ? 0 : INPCK;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag = (t.c_cflag & (HUPCL | CBAUD)) | format_flags(f) | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

int set_attr(int fd, const termios &t) {
  int r;
  do {
    r = ::tcsetattr(fd, TCSANOW, &t);
  } while (r != 0 && errno == EINTR);
  return r;
}

// Sets `t` and reads back what the driver kept: tcsetattr succeeds when
// any part of the change took. On a pty only what it can hold is compared,
// and glibc's EINVAL there (it reads back a parity the pty dropped) is no
// refusal.
std::int32_t apply(int fd, const termios &t, bool check_speed, speed_t code) {
  const bool pty = is_pty(fd);
  if (set_attr(fd, t) != 0 && !(errno == EINVAL && pty)) return errno;
  termios now{};
  if (::tcgetattr(fd, &now) != 0) return errno;
  const tcflag_t mask = pty ? tcflag_t{CSTOPB | CREAD} : tcflag_t{kFormatMask | CREAD};
  if ((now.c_cflag & mask) != (t.c_cflag & mask)) return EINVAL;
  if (check_speed && (::cfgetospeed(&now) != code || ::cfgetispeed(&now) != code)) return EINVAL;
  return 0;
}

}  // namespace

std::int32_t serial_configure(int fd, std::uint32_t baudrate, const LineFormat &format) {
  if (baudrate == 0) return EINVAL;  // B0 hangs the line up; refuse it untouched
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return errno;  // ENOTTY: no terminal at all
  make_raw(t, format);
  speed_t code = 0;
  const bool standard = standard_rate(baudrate, &code);
  if (standard && (::cfsetispeed(&t, code) != 0 || ::cfsetospeed(&t, code) != 0)) return errno;
  if (const std::int32_t e = apply(fd, t, standard, code); e != 0) return e;
  errno = 0;
  if (!standard && !serial_set_custom_rate(fd, baudrate)) return errno != 0 ? errno : EINVAL;
  return 0;
}

std::int32_t serial_set_format(DevHandle h, const LineFormat &format) {
  termios t{};
  if (::tcgetattr(h, &t) != 0) return errno;
  t.c_cflag = (t.c_cflag & ~kFormatMask) | format_flags(format);
  t.c_iflag = format.parity == 'N' ? (t.c_iflag & ~tcflag_t{INPCK}) : (t.c_iflag | INPCK);
  return apply(h, t, false, 0);
}

}  // namespace qvx::platform

#include "platform/linux/serial_line.hpp"

#include <termios.h>

#include <cerrno>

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

// Raw bytes both ways: no translation, no echo, no signals, no software or
// hardware flow control, no parity; 8 data bits, one stop bit, receiver on,
// modem status lines ignored. A read returns what is there (poll decides
// when to read).
void make_raw(termios &t) {
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag = (t.c_cflag & (HUPCL | CBAUD)) | CS8 | CREAD | CLOCAL;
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

}  // namespace

bool serial_configure(int fd, std::uint32_t baudrate) {
  if (baudrate == 0) return false;  // B0 hangs the line up; refuse it untouched
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  make_raw(t);
  speed_t code = 0;
  const bool standard = standard_rate(baudrate, &code);
  if (standard && (::cfsetispeed(&t, code) != 0 || ::cfsetospeed(&t, code) != 0)) return false;
  if (set_attr(fd, t) != 0) return false;
  if (!standard && !serial_set_custom_rate(fd, baudrate)) return false;

  // tcsetattr succeeds when any part of the change took; read back what the
  // driver kept, a refused rate included.
  termios now{};
  if (::tcgetattr(fd, &now) != 0) return false;
  if ((now.c_cflag & (CSIZE | PARENB | CSTOPB | CREAD)) != (CS8 | CREAD)) return false;
  if (standard && (::cfgetospeed(&now) != code || ::cfgetispeed(&now) != code)) return false;
  return true;
}

}  // namespace qvx::platform

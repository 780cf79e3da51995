// The serial ports offered and the check before a port is opened, against
// real ptys, files, a FIFO and /dev/null: only a tty passes, and nothing that
// is not a character device is opened at all (inotify sees every open).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "serial_ports.hpp"
#include "support/pty_pair.hpp"
#include "web_rig.hpp"

namespace qvx::web {
namespace {

using qvx::test::TempDir;


struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() { qvx::test::open_raw_pty(&master, &slave, &path); }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

// The inotify events on `path` while `f` runs.
template <class F>
std::uint32_t events_during(const std::string &path, F f) {
  const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  inotify_add_watch(in, path.c_str(), IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  f();
  alignas(inotify_event) char buf[4096];
  std::uint32_t seen = 0;
  ssize_t n;
  while ((n = read(in, buf, sizeof buf)) > 0)
    for (char *p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
      seen |= reinterpret_cast<inotify_event *>(p)->mask;
  close(in);
  return seen;
}

TEST(WebSerial, OnlyATtyPassesAndNothingElseIsOpened) {
  TempDir d;
  Pty pty;
  ASSERT_FALSE(d.path.empty());
  ASSERT_GE(pty.slave, 0);
  const std::string file = d.path + "/plc.cfg", fifo = d.path + "/pipe", link = d.path + "/ttyLINK";
  std::ofstream(file) << "setpoint=5\n";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(pty.path.c_str(), link.c_str()), 0);
  struct Refused {
    std::string path;
    const char *says;
  };
  const Refused refused[] = {
      {file, "is a regular file, not a serial port"},
      {fifo, "is a FIFO, not a serial port"},
      {d.path, "is a directory, not a serial port"},
      {d.path + "/missing", "no such device"},
      {"/dev/null", "a character device but not a tty"},
  };
  for (const Refused &r : refused) {
    SCOPED_TRACE(r.path);
    std::string resolved;
    std::string why;
    const std::uint32_t seen = events_during(r.path == d.path + "/missing" ? d.path : r.path,
                                             [&] { why = check_serial_device(r.path, resolved); });
    EXPECT_NE(why.find(r.says), std::string::npos) << why;
    if (r.path != "/dev/null") {
      EXPECT_EQ(seen & (IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE), 0u) << std::hex << seen;
    }
  }
  std::string body;
  std::getline(std::ifstream(file), body);
  EXPECT_EQ(body, "setpoint=5");

  for (const std::string &p : {pty.path, link}) {
    SCOPED_TRACE(p);
    std::string resolved;
    EXPECT_EQ(check_serial_device(p, resolved), "");
    EXPECT_EQ(resolved, pty.path);
  }
  EXPECT_EQ(serial_device_path("com3"), "/dev/ttyS2");
  EXPECT_EQ(serial_device_path("/dev/ttyUSB0"), "/dev/ttyUSB0");
}

// A /dev and /sys laid out as the kernel and udev lay them: by-id links
// first, USB and ACM ports, and only the ttyS ports with a UART behind them.
TEST(WebSerial, OffersThePortsPresent) {
  TempDir d;
  Pty usb0, usb1, acm, uart, none;
  ASSERT_GE(none.slave, 0);
  const std::string dev = d.path + "/dev", sys = d.path + "/sys";
  for (const std::string &dir : {dev, dev + "/serial", dev + "/serial/by-id", sys, sys + "/class", sys + "/class/tty",
                                 sys + "/class/tty/ttyS0", sys + "/class/tty/ttyS1"})
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
  const std::pair<std::string, std::string> links[] = {
      {usb0.path, dev + "/ttyUSB0"}, {usb1.path, dev + "/ttyUSB10"}, {acm.path, dev + "/ttyACM0"},
      {uart.path, dev + "/ttyS0"},   {none.path, dev + "/ttyS1"},     {usb0.path, dev + "/serial/by-id/usb-FTDI_FT232R-if00"},
  };
  for (const auto &[target, name] : links) ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
  std::ofstream(dev + "/ttyUSB2") << "not a device\n";
  std::ofstream(sys + "/class/tty/ttyS0/type") << "4\n";  // a 16550A
  std::ofstream(sys + "/class/tty/ttyS1/type") << "0\n";  // no UART
  const std::vector<SerialPort> got = serial_ports(dev, sys);
  const std::vector<std::pair<std::string, std::string>> want = {
      {dev + "/serial/by-id/usb-FTDI_FT232R-if00", usb0.path},
      {dev + "/ttyUSB10", usb1.path},
      {dev + "/ttyACM0", acm.path},
      {dev + "/ttyS0", uart.path},
  };
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].path, want[i].first);
    EXPECT_EQ(got[i].device, want[i].second);
  }
}

}  // namespace
}  // namespace qvx::web

// Port numbers: the name the link forms and the device it means on POSIX.
#include <gtest/gtest.h>

#include <cstring>

#include "core/master_state.hpp"
#include "links/port_name.hpp"
#include "platform/linux/com_device.hpp"
#include "quorvex/quorvex.hpp"
#include "serial/tty_peer.hpp"
#include "support/fresh_state.hpp"

namespace qvx::test {
namespace {

struct PortCase {
  std::uint16_t nport;
  const char *name;
  const char *device;  // nullptr: no device
};

TEST(SerialPortNumber, NameAndDevice) {
  const PortCase cases[] = {
      {1, "COM1", "/dev/ttyS0"},
      {9, "COM9", "/dev/ttyS8"},
      {10, "\\\\.\\COM10", "/dev/ttyS9"},
      {0, "COM0", nullptr},
      {65535, "\\\\.\\COM65535", "/dev/ttyS65534"},
  };
  for (const PortCase &c : cases) {
    SCOPED_TRACE(c.nport);
    char name[links::kPortNameSize];
    std::memset(name, 'x', sizeof name);
    links::format_port_name(c.nport, name);
    EXPECT_STREQ(name, c.name);

    char dev[platform::kComDeviceSize];
    ASSERT_EQ(platform::com_device_path(c.nport, dev), c.device != nullptr);
    if (c.device != nullptr) {
      EXPECT_STREQ(dev, c.device);
    }
  }
  char longest[links::kPortNameSize];
  links::format_port_name(65535, longest);
  EXPECT_EQ(std::strlen(longest), 12u);
}

using SerialPortNumberConnect = FreshState;

// Port 0 has no device and port 65535 none on any machine: both fail
// without holding anything or changing the selected link.
TEST_F(SerialPortNumberConnect, PortsWithoutDeviceFail) {
  QuorvexNET::Quorvex q;
  select_link(master, LinkKind::Tcp);
  master.mbstate = 1;
  master.CodeMBReadCmd = 4;
  const int fds = open_fd_count();
  for (std::uint16_t nport : {std::uint16_t{0}, std::uint16_t{65535}}) {
    SCOPED_TRACE(nport);
    EXPECT_EQ(q.ConnectPort(nport, 9600), 0);
    EXPECT_EQ(master.PortHandle, platform::kNoHandle);
    EXPECT_FALSE(master.IsSerialUse);
    EXPECT_EQ(master.mbstate, 1);
    EXPECT_EQ(master.CodeMBReadCmd, 4);
    EXPECT_EQ(open_fd_count(), fds);
  }
}

}  // namespace
}  // namespace qvx::test

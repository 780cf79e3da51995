// ConnectUSB end to end: discovery in a prepared sysfs tree whose device node
// is a pty, the emulator on the pty's master end. A socket cannot be opened
// by path and a FIFO carries one direction, so a pty in raw mode stands in
// for the hidraw node; the emulator writes each reply in one write, which
// the pty hands over whole.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/master_state.hpp"
#include "core/register_image.hpp"
#include "hid_emulator.hpp"
#include "hid_tree.hpp"
#include "links/usb_report.hpp"
#include "support/hid_roots.hpp"
#include "quorvex/quorvex.hpp"
#include "support/fresh_state.hpp"
#include "support/pty_pair.hpp"

namespace qvx {
namespace {

using links::usb_device_address;
using test::HidEmulator;
using test::HidTree;

int open_descriptors() {
  int n = 0;
  DIR *d = ::opendir("/proc/self/fd");
  while (const dirent *e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

class UsbConnect : public test::FreshState {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    ASSERT_TRUE(platform::hid_set_roots(tree.class_dir().c_str(), tree.dev_dir().c_str()));
    tree.add_node(2, HidTree::uevent(3, 0x046D, 0xC52B));
  }
  void TearDown() override {
    if (emu) {
      EXPECT_TRUE(emu->faults().empty());
    }
    FreshState::TearDown();
    emu.reset();
    if (slave >= 0) ::close(slave);
    platform::hid_set_roots(nullptr, nullptr);
  }

  // Our device as hidrawN, its node a raw pty served by the emulator.
  void plug_in(unsigned n) {
    int m = -1;
    std::string name;
    ASSERT_TRUE(test::open_raw_pty(&m, &slave, &name));
    tree.add_node(n, HidTree::uevent(3, 0x1867, 0x1459));
    tree.add_dev_link("hidraw" + std::to_string(n), name);
    emu = std::make_unique<HidEmulator>(m, true);
  }

  HidTree tree;
  int slave = -1;  // held so that the pty stays up between opens
  std::unique_ptr<HidEmulator> emu;
  QuorvexNET::Quorvex q;
};

TEST_F(UsbConnect, FindsTheDeviceAndCarriesReadsAndWrites) {
  plug_in(5);
  emu->set_reg(usb_device_address(10), 0x1234);
  emu->set_reg(usb_device_address(29), 0xBEEF);
  master.mbstate = 1;
  master.CodeMBReadCmd = 4;
  master.UsbRes = 2;

  ASSERT_EQ(q.ConnectUSB(), 1);
  EXPECT_TRUE(master.IsSerialUse);
  EXPECT_TRUE(master.IsUsbUse);
  EXPECT_EQ(master.mbstate, 0);
  EXPECT_EQ(master.CodeMBReadCmd, 4);  // this link sends no function code

  EXPECT_EQ(q.RefreshRead(1, 10, 20), 0);
  EXPECT_EQ(q.RefreshRead(1, 10, 20), 2);
  EXPECT_EQ(q.GetReg(10), 0x1234);
  EXPECT_EQ(q.GetReg(29), 0xBEEF);
  EXPECT_EQ(q.WriteULong(1, 10, 0xCAFEF00D), 2);
  EXPECT_EQ(emu->reg(usb_device_address(10)), 0xCAFE);
  EXPECT_EQ(emu->reg(usb_device_address(11)), 0xF00D);
  EXPECT_EQ(emu->requests().size(), 3u);
}

TEST_F(UsbConnect, AgainClosesTheHeldHandleFirst) {
  plug_in(0);
  ASSERT_EQ(q.ConnectUSB(), 1);
  const int before = open_descriptors();
  ASSERT_EQ(q.ConnectUSB(), 1);
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_NE(master.PortHandle, platform::kNoHandle);
  EXPECT_EQ(q.WriteReg(1, 0, 7), 2);
}

TEST_F(UsbConnect, NoDeviceChangesNothing) {
  const int held = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  master.PortHandle = held;
  select_link(master, LinkKind::Tcp);
  master.mbstate = 1;
  EXPECT_EQ(q.ConnectUSB(), 0);
  EXPECT_EQ(master.PortHandle, held);
  EXPECT_NE(::fcntl(held, F_GETFD), -1);  // still open
  EXPECT_FALSE(master.IsSerialUse);
  EXPECT_FALSE(master.IsUsbUse);
  EXPECT_EQ(master.mbstate, 1);
}

TEST_F(UsbConnect, FoundButNotOpenedHoldsNoHandle) {
  tree.add_node(0, HidTree::uevent(3, 0x1867, 0x1459));  // no node in the device folder
  master.PortHandle = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  select_link(master, LinkKind::Tcp);
  master.mbstate = 1;
  EXPECT_EQ(q.ConnectUSB(), 0);
  EXPECT_EQ(master.PortHandle, platform::kNoHandle);
  EXPECT_FALSE(master.IsSerialUse);
  EXPECT_EQ(master.mbstate, 1);
}

}  // namespace
}  // namespace qvx

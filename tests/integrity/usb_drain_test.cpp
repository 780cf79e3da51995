// The USB HID link: a report that comes after the read or write that asked
// for it gave up must never be taken for the next request's reply. The
// device is the emulator on a pty that stands in for its hidraw node, found
// and opened by ConnectUSB.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "integrity/link_fixture.hpp"
#include "support/hid_roots.hpp"
#include "support/pty_pair.hpp"
#include "quorvex/quorvex.hpp"
#include "support/fresh_state.hpp"
#include "usb/hid_stand_in.hpp"

namespace qvx::test {
namespace {

// The device's value of image register r (device address r + 40001).
std::uint16_t usb_value(std::uint32_t r) { return static_cast<std::uint16_t>(0x3000 + r * 5); }

class UsbDrain : public FreshState {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    ASSERT_TRUE(hid.plug_in());
    emu = hid.emu.get();
    slave = hid.slave;
    for (std::uint32_t r = 0; r < 400; ++r) emu->set_reg(static_cast<std::uint16_t>(r + 40001), usb_value(r));
    for (std::uint16_t r = 0; r < 400; ++r) q.SetReg(r, pattern(r));
    ASSERT_EQ(q.ConnectUSB(), 1);
  }
  void TearDown() override {
    FreshState::TearDown();
    hid.unplug();
  }

  // Waits until the emulator has sent `n` replies and they are queued at the node.
  bool late_report_waiting(std::size_t n) {
    return eventually([&] { return emu->replies_sent() >= n; }, 5000) && eventually([&] {
             int queued = 0;
             return ::ioctl(slave, FIONREAD, &queued) == 0 && queued >= 64;
           }, 5000);
  }

  void expect_registers(std::uint16_t start, std::uint16_t count, bool from_device) {
    for (std::uint32_t r = start; r < start + count; ++r)
      EXPECT_EQ(q.GetReg(static_cast<std::uint16_t>(r)), from_device ? usb_value(r) : pattern(r)) << "register " << r;
  }

  HidStandIn hid;
  HidEmulator *emu = nullptr;
  int slave = -1;
  QuorvexNET::Quorvex q;
};

TEST_F(UsbDrain, LateReportIsNotTheNextReadsReply) {
  emu->delay_reply(0, 1500);  // after the link's wait for it
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 0);
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 1);
  ASSERT_TRUE(late_report_waiting(1));
  EXPECT_EQ(q.RefreshRead(1, 100, 2), 0);
  EXPECT_EQ(q.RefreshRead(1, 100, 2), 2);
  expect_registers(100, 2, true);  // not registers 0 and 1 stored at 100
  expect_registers(0, 2, false);
  expect_registers(102, 2, false);
  EXPECT_TRUE(emu->faults().empty());
}

TEST_F(UsbDrain, LateReportIsNotTheNextWritesAcknowledgement) {
  emu->delay_reply(0, 1500);
  emu->ignore_request(1);  // the write is never answered
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 0);
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 1);
  ASSERT_TRUE(late_report_waiting(1));
  EXPECT_EQ(q.WriteReg(1, 5, 0x4242), 0) << "the late read report was taken for the acknowledgement";
  EXPECT_EQ(q.WriteReg(1, 6, 0x4343), 2);
  expect_registers(0, 8, false);
}

}  // namespace
}  // namespace qvx::test

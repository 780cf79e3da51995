// The one process-wide master state and Disconnect.
#include <gtest/gtest.h>
#include "core/master_state.hpp"
#include "quorvex/quorvex.hpp"
#include "support/fresh_state.hpp"

namespace {

using QuorvexNET::Quorvex;
using qvx::master;
namespace platform = qvx::platform;

class MasterState : public qvx::test::FreshState {};

TEST_F(MasterState, LoadTimeValues) {
  EXPECT_TRUE(master.IsSerialUse);
  EXPECT_FALSE(master.IsUsbUse);
  EXPECT_EQ(master.PortHandle, platform::kNoHandle);
  EXPECT_EQ(master.ConnectSocket, platform::kNoSocket);
  EXPECT_EQ(master.mbstate, 0);
  EXPECT_EQ(master.CodeMBReadCmd, 3);
  EXPECT_EQ(master.Trans2Regs, 1);
  EXPECT_EQ(master.UsbRes, 0);
  EXPECT_EQ(master.LastError, 0);
  EXPECT_EQ(qvx::selected_link_kind(), qvx::LinkKind::Serial);
}

// One value names the link; the two original flags say the same, as the
// state table has them: TCP leaves IsUsbUse as it was.
TEST_F(MasterState, TheSelectedLinkSetsTheTwoFlags) {
  struct Case {
    qvx::LinkKind kind;
    bool serial, usb;
  };
  for (const Case &c : {Case{qvx::LinkKind::Usb, true, true}, Case{qvx::LinkKind::Tcp, false, true},
                        Case{qvx::LinkKind::Serial, true, false}, Case{qvx::LinkKind::Tcp, false, false}}) {
    qvx::select_link(qvx::master, c.kind);
    EXPECT_EQ(qvx::selected_link_kind(), c.kind);
    EXPECT_EQ(master.IsSerialUse, c.serial);
    EXPECT_EQ(master.IsUsbUse, c.usb);
  }
}

TEST_F(MasterState, ObjectsShareEverything) {
  Quorvex a;
  a.SetReg(7, 0xBEEF);
  a.TransTwoRegs(0);
  Quorvex b;
  EXPECT_EQ(b.GetReg(7), 0xBEEF);
  EXPECT_EQ(master.Trans2Regs, 0);
  b.SetULong(8, 0x00010002u);
  EXPECT_EQ(a.GetReg(8), 0x0002);
  delete new Quorvex;  // destroying an object closes and resets nothing
  EXPECT_EQ(a.GetReg(7), 0xBEEF);
}

// Nothing held, nothing closed; the read under way is forgotten, as every
// Disconnect forgets what its connection had.
TEST_F(MasterState, DisconnectWithNothingHeldClosesNothing) {
  master.mbstate = 1;
  master.CodeMBReadCmd = 4;
  Quorvex q;
  q.Disconnect();
  q.Disconnect();
  EXPECT_EQ(master.PortHandle, platform::kNoHandle);
  EXPECT_EQ(master.ConnectSocket, platform::kNoSocket);
  EXPECT_EQ(master.mbstate, 0);
  EXPECT_EQ(master.CodeMBReadCmd, 4);
}

}  // namespace

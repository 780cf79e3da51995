// Serial ports under Wine: COMn names resolve through the prefix's
// dosdevices links to ptys, with a simulator or a second port on the far end.
#include <gtest/gtest.h>

#include <cstring>

#include "core/master_state.hpp"
#include "support/fresh_state.hpp"
#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"
#include "quorvex/quorvex.hpp"
#include "wine_rig.hpp"

namespace {

namespace platform = qvx::platform;
using qvx::master;

constexpr std::uint32_t kBaud = 19200;

class WindowsSerial : public qvx::test::FreshState {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    if (!qvx::test::wine_rig()) GTEST_SKIP() << "needs the Wine rig of scripts/test.d/60-windows.sh";
  }
  std::uint16_t connect(std::uint16_t nport) { return q.ConnectPort(nport, kBaud); }
  // One whole two-call read.
  std::uint16_t read(std::uint8_t unit, std::uint16_t start, std::uint16_t count) {
    EXPECT_EQ(q.RefreshRead(unit, start, count), 0);
    return q.RefreshRead(unit, start, count);
  }
  QuorvexNET::Quorvex q;
};

TEST_F(WindowsSerial, NumberedPortsOpenByTheirNames) {
  // Port 12 opens only by its prefixed name: a plain "COM12" does not resolve.
  const struct {
    std::uint16_t nport;
    std::uint16_t want;
  } cases[] = {{5, 1}, {12, 1}, {13, 0}, {0, 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(connect(c.nport), c.want) << "COM" << c.nport;
    EXPECT_EQ(master.PortHandle != platform::kNoHandle, c.want == 1) << "COM" << c.nport;
    q.Disconnect();
  }
  // A path goes to the open as it is.
  EXPECT_EQ(q.ConnectPortPath("\\\\.\\COM12", kBaud), 1);
  EXPECT_EQ(read(1, 0, 2), 2);
}

TEST_F(WindowsSerial, ReadsAndWritesTheSimulatorOnEachPort) {
  for (const std::uint16_t nport : qvx::test::kSimPorts) {
    SCOPED_TRACE(nport);
    ASSERT_EQ(connect(nport), 1);
    ASSERT_EQ(read(1, 100, 10), 2);
    for (std::uint16_t i = 0; i < 10; ++i) EXPECT_EQ(q.GetReg(100 + i), 100 + i);

    const std::uint16_t vals[] = {0x1234, 0xABCD, nport};
    EXPECT_EQ(q.WriteRegs(1, 300, 3, vals), 2);
    EXPECT_EQ(q.WriteFloat(1, 304, 1.5f), 2);
    EXPECT_EQ(q.WriteReg(1, 306, 0xBEEF), 2);
    ASSERT_EQ(read(1, 300, 7), 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(q.GetReg(300 + i), vals[i]);
    EXPECT_EQ(q.GetFloat(304), 1.5f);
    EXPECT_EQ(q.GetReg(306), 0xBEEF);
    q.Disconnect();
  }
}

TEST_F(WindowsSerial, UnansweredRequestsEndOnThePortTimeouts) {
  ASSERT_EQ(connect(5), 1);
  // The simulator ignores unit 7. A read asks for its exact reply length
  // (25 bytes here) and so ends after 25 + 100 ms.
  ASSERT_EQ(q.RefreshRead(7, 0, 10), 0);
  std::uint64_t t0 = platform::now_ms();
  EXPECT_EQ(q.RefreshRead(7, 0, 10), 1);
  std::uint64_t took = platform::now_ms() - t0;
  EXPECT_GE(took, 100u);
  EXPECT_LT(took, 1000u);
  // A write asks for more than any reply holds: 1024 + 100 ms.
  t0 = platform::now_ms();
  EXPECT_NE(q.WriteReg(7, 10, 1), 2);
  took = platform::now_ms() - t0;
  EXPECT_GE(took, 1000u);
  EXPECT_LT(took, 3000u);
  // The line is still in step: unit 1 answers the next read.
  EXPECT_EQ(read(1, 20, 2), 2);
}

// What the library puts in the DCB, read back from the port: the stop bits
// and the rate at the connect and on a held port (behind Wine's COM port is
// a pty, which keeps 8 data bits and no parity whatever it is asked, as on
// Linux), and the driver's RTS toggle for RS-485 where the driver has it
// (Wine's has not: it refuses, and the port goes on as it was). Windows has
// no inverted toggle nor delays: those are refused before any call.
TEST_F(WindowsSerial, LineFormatAndRs485AreTheDcbs) {
  auto dcb_of = [] {
    DCB d{};
    d.DCBlength = sizeof d;
    EXPECT_TRUE(::GetCommState(static_cast<HANDLE>(master.PortHandle), &d));
    return d;
  };
  ASSERT_EQ(q.SetLineFormat(7, 'O', 2), 1);
  ASSERT_EQ(connect(5), 1);
  EXPECT_EQ(dcb_of().BaudRate, kBaud);
  EXPECT_EQ(dcb_of().StopBits, TWOSTOPBITS);
  ASSERT_EQ(q.SetLineFormat(8, 'E', 1), 1);  // on the held port, at once
  EXPECT_EQ(dcb_of().StopBits, ONESTOPBIT);
  EXPECT_EQ(q.SetLineFormat(8, 'N', 3), 0);
  EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(QuorvexNET::Reason::Refused));
  EXPECT_EQ(read(1, 0, 2), 2);

  const DWORD rts_before = dcb_of().fRtsControl;
  EXPECT_EQ(q.SetRS485(2, 0, 0), 0);
  EXPECT_EQ(q.LastOsError(), static_cast<std::int32_t>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(q.SetRS485(1, 5, 0), 0);
  EXPECT_EQ(dcb_of().fRtsControl, rts_before);
  if (q.SetRS485(1, 0, 0) == 1) {
    EXPECT_EQ(dcb_of().fRtsControl, static_cast<DWORD>(RTS_CONTROL_TOGGLE));
  } else {
    EXPECT_NE(q.LastOsError(), 0);  // the driver's reason
    EXPECT_EQ(dcb_of().fRtsControl, rts_before);
    q.Disconnect();
    // Kept for the next connect, which cannot have it and fails with the reason.
    ASSERT_EQ(q.SetRS485(1, 0, 0), 1);
    EXPECT_EQ(connect(5), 0);
    EXPECT_NE(q.LastOsError(), 0);
  }
  q.Disconnect();
  ASSERT_EQ(q.SetRS485(0, 0, 0), 1);
  ASSERT_EQ(q.SetLineFormat(8, 'N', 1), 1);
  EXPECT_EQ(connect(13), 0);  // no such port: the system's reason
  EXPECT_NE(q.LastOsError(), 0);
  EXPECT_EQ(connect(5), 1);
  EXPECT_EQ(q.LastOsError(), 0);
}

// Reads on one end of a bare pty pair while the test writes the other.
class WindowsSerialPair : public WindowsSerial {
 protected:
  void SetUp() override {
    WindowsSerial::SetUp();
    if (IsSkipped()) return;
    a = platform::serial_open_port(qvx::test::kPairPortA, "COM6", kBaud);
    b = platform::serial_open_port(qvx::test::kPairPortB, "COM7", kBaud);
    ASSERT_NE(a, platform::kNoHandle);
    ASSERT_NE(b, platform::kNoHandle);
  }
  void TearDown() override {
    platform::dev_close(a);
    platform::dev_close(b);
    WindowsSerial::TearDown();
  }
  void send(std::size_t n) {
    std::uint8_t bytes[64];
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(next_byte++);
    platform::serial_write(b, bytes, n);
    platform::sleep_ms(20);  // let them cross the pair
  }
  // Reads up to n bytes on `a`, timing the read.
  std::size_t receive(std::size_t n, std::uint64_t *took) {
    const std::uint64_t t0 = platform::now_ms();
    const std::size_t got = platform::serial_read(a, buf, n);
    *took = platform::now_ms() - t0;
    return got;
  }
  platform::DevHandle a = platform::kNoHandle;
  platform::DevHandle b = platform::kNoHandle;
  std::uint8_t buf[64] = {};
  unsigned next_byte = 1;
};

TEST_F(WindowsSerialPair, ReadsEndByCountOrByTheTimeouts) {
  std::uint64_t took = 0;
  // Nothing comes: 10 + 100 ms.
  EXPECT_EQ(receive(10, &took), 0u);
  EXPECT_GE(took, 90u);
  EXPECT_LT(took, 600u);
  // Five of ten: 100 ms after the fifth (or 110 ms after the start).
  send(5);
  EXPECT_EQ(receive(10, &took), 5u);
  EXPECT_GE(took, 80u);
  EXPECT_LT(took, 600u);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[4], 5);
  // All ten: at once.
  send(10);
  EXPECT_EQ(receive(10, &took), 10u);
  EXPECT_LT(took, 80u);
  EXPECT_EQ(buf[0], 6);
}

// PurgeComm throws away what has come and not been read; what comes after
// is read as usual.
TEST_F(WindowsSerialPair, DiscardDropsOnlyWhatIsQueued) {
  std::uint64_t took = 0;
  send(5);
  platform::serial_discard_input(a);
  EXPECT_EQ(receive(10, &took), 0u);
  send(3);
  EXPECT_EQ(receive(3, &took), 3u);
  EXPECT_EQ(buf[0], 6);
}

// A read in pieces keeps one total limit and the interval after the last
// byte across the pieces.
TEST_F(WindowsSerialPair, ReadInPiecesKeepsItsLimits) {
  send(4);
  std::uint64_t last = 0;
  const std::uint64_t t0 = platform::now_ms();
  EXPECT_EQ(platform::serial_read_until(a, buf, 2, t0 + 2000, &last), 2u);
  EXPECT_NE(last, 0u);
  EXPECT_EQ(platform::serial_read_until(a, buf + 2, 10, t0 + 2000, &last), 2u);  // ends 100 ms after the 4th
  const std::uint64_t took = platform::now_ms() - t0;
  EXPECT_GE(took, 80u);
  EXPECT_LT(took, 1000u);
  EXPECT_EQ(buf[3], 4);
}

TEST_F(WindowsSerialPair, BytesBeyondARequestWaitForTheNextRead) {
  std::uint64_t took = 0;
  send(15);
  EXPECT_EQ(receive(10, &took), 10u);
  EXPECT_EQ(buf[9], 10);
  EXPECT_EQ(receive(10, &took), 5u);
  EXPECT_EQ(buf[0], 11);
  EXPECT_EQ(buf[4], 15);
}

}  // namespace

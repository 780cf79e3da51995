// Unit 0 on the serial framings is every device at once: a write to it goes
// out, waits the turnaround delay and expects nothing; whatever must be
// answered is refused unsent. On TCP it is an address like any other.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "line/ascii_line.hpp"
#include "serial/serial_fixture.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

using Q = QuorvexNET::Quorvex;
using R = QuorvexNET::Reason;
using Clock = std::chrono::steady_clock;

struct Cast {
  const char *what;
  std::function<std::uint16_t(Q &)> call;
  Bytes frame;  // RTU frame without its CRC; empty: nothing may go out
  std::uint16_t result;
  R reason;
};

const std::uint16_t kTwo[] = {0x0001, 0x0002};
const std::uint8_t kBits[] = {0x01};

// Each with its frame on the line, or nothing on it.
const Cast kCasts[] = {
    {"6", [](Q &m) { return m.WriteReg(0, 5, 7); }, {0x00, 0x06, 0x00, 0x05, 0x00, 0x07}, 2, R::Ok},
    {"16", [](Q &m) { return m.WriteRegs(0, 5, 2, kTwo); },
     {0x00, 0x10, 0x00, 0x05, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02}, 2, R::Ok},
    {"16, a typed write", [](Q &m) { return m.WriteULong(0, 5, 0x00010002); },
     {0x00, 0x10, 0x00, 0x05, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02}, 2, R::Ok},
    {"5", [](Q &m) { return m.WriteCoil(0, 3, 1); }, {0x00, 0x05, 0x00, 0x03, 0xFF, 0x00}, 2, R::Ok},
    {"15", [](Q &m) { return m.WriteCoils(0, 3, 1, kBits); }, {0x00, 0x0F, 0x00, 0x03, 0x00, 0x01, 0x01, 0x01}, 2,
     R::Ok},
    {"22", [](Q &m) { return m.WriteMaskRegDevice(0, 4, 0xFF00, 0x0012); },
     {0x00, 0x16, 0x00, 0x04, 0xFF, 0x00, 0x00, 0x12}, 2, R::Ok},
    {"3", [](Q &m) { return m.RefreshRead(0, 0, 2); }, {}, 1, R::Refused},
    {"4", [](Q &m) { m.SetReadCmd(4); return m.RefreshRead(0, 0, 2); }, {}, 1, R::Refused},
    {"3 from unit 256, which the frame carries as 0", [](Q &m) { return m.RefreshRead(256, 0, 2); }, {}, 1, R::Refused},
    {"1", [](Q &m) { return m.RefreshCoils(0, 0, 8); }, {}, 1, R::Refused},
    {"2", [](Q &m) { return m.RefreshInputs(0, 0, 8); }, {}, 1, R::Refused},
    {"23", [](Q &m) { return m.ReadWriteRegs(0, 0, 2, 5, 2, kTwo); }, {}, 0, R::Refused},
    {"43", [](Q &m) { char b[64]; return m.ReadDeviceId(0, b, sizeof b); }, {}, 0, R::Refused},
    {"17", [](Q &m) { std::uint8_t b[8]; std::uint16_t n = 9; const auto r = m.ReportServerId(0, b, sizeof b, &n); return n == 0 ? r : 99; },
     {}, 0, R::Refused},
};

using RtuBroadcast = SerialLine;

TEST_F(RtuBroadcast, WritesGoOutAndWaitTheTurnaroundReadsAreRefusedUnsent) {
  q.SetTurnaround(150);
  for (const Cast &c : kCasts) {
    SCOPED_TRACE(c.what);
    const auto t0 = Clock::now();
    EXPECT_EQ(c.call(q), c.result);
    const auto took = Clock::now() - t0;
    EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(c.reason));
    const Bytes seen = peer->take_all(30);
    if (c.frame.empty()) {
      EXPECT_TRUE(seen.empty()) << "a refused call sent something";
      EXPECT_LT(took, std::chrono::milliseconds(100));
    } else {
      EXPECT_EQ(seen, with_crc(c.frame));
      EXPECT_GE(took, std::chrono::milliseconds(150));  // the turnaround, with no reply to wait for
      EXPECT_LT(took, std::chrono::milliseconds(1000));
    }
    q.SetReadCmd(3);
  }
  QuorvexCounters n{};
  q.GetCounters(&n);
  EXPECT_EQ(n.Requests, 6u);
  EXPECT_EQ(n.Replies + n.Timeouts + n.BadFrames, 0u);
}

TEST_F(RtuBroadcast, TheTurnaroundIsTheCallersAndNothingIsReadAfterIt) {
  q.SetTurnaround(0);
  const auto t0 = Clock::now();
  EXPECT_EQ(q.WriteReg(0, 5, 7), 2);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(50));
  // A device that answers a broadcast anyway is no reply to the next request.
  peer->take_all(20);
  peer->send(with_crc({0x00, 0x06, 0x00, 0x05, 0x00, 0x07}));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(q.RefreshRead(1, 0, 2), 0);
  EXPECT_EQ(peer->take(8, 2000), with_crc({0x01, 0x03, 0x00, 0x00, 0x00, 0x02}));
  peer->send(with_crc({0x01, 0x03, 0x04, 0x00, 0x09, 0x00, 0x0A}));
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 2);
  EXPECT_EQ(q.GetReg(0), 9);
}

TEST_F(AsciiLine, ABroadcastWriteIsItsAsciiFrameAlone) {
  q.SetTurnaround(10);
  EXPECT_EQ(q.WriteReg(0, 5, 7), 2);
  EXPECT_EQ(peer->take_all(30), ascii_frame({0x00, 0x06, 0x00, 0x05, 0x00, 0x07}));
  EXPECT_EQ(q.RefreshRead(0, 0, 2), 1);
  EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(R::Refused));
  EXPECT_TRUE(peer->take_all(30).empty());
}

// The simulator carries a broadcast out and answers nothing on RTU over TCP;
// on TCP it answers every unit, 0 too, and the library waits for that reply.
TEST(SimBroadcast, RtuOverTcpCarriesItOutTcpAnswersUnitZero) {
  for (const bool rtu : {true, false}) {
    SCOPED_TRACE(rtu ? "RTU over TCP" : "TCP");
    auto sim = rtu ? SimProcess::rtu_over_tcp() : SimProcess::tcp();
    ASSERT_TRUE(sim);
    Q q;
    ASSERT_EQ(rtu ? q.ConnectRtuOverTcp("127.0.0.1", sim->port()) : q.ConnectHost("127.0.0.1", sim->port()), 1);
    q.SetTurnaround(50);
    const std::uint16_t v = rtu ? 4242 : 4343;
    EXPECT_EQ(q.WriteReg(0, 300, v), 2);
    QuorvexCounters n{};
    q.GetCounters(&n);
    EXPECT_EQ(n.Replies, rtu ? 0u : 1u);
    ASSERT_EQ(q.RefreshRead(1, 300, 2), 0);
    ASSERT_EQ(q.RefreshRead(1, 300, 2), 2);
    EXPECT_EQ(q.GetReg(300), v);
    EXPECT_EQ(q.RefreshRead(0, 300, 2), rtu ? 1 : 0);  // refused on RTU frames, sent on TCP
    if (!rtu) {
      EXPECT_EQ(q.RefreshRead(0, 300, 2), 2);
    }
    q.Disconnect();
  }
}

}  // namespace
}  // namespace qvx::test

// Modbus TCP on Windows Sockets: the simulator on loopback, and Winsock
// listeners in the test for the peers that refuse, stay silent or hang up.
#include <gtest/gtest.h>

#include "core/master_state.hpp"
#include "links/tcp_stream.hpp"
#include "support/fresh_state.hpp"
#include "platform/platform.hpp"
#include "quorvex/quorvex.hpp"
#include "wine_rig.hpp"

namespace {

namespace platform = qvx::platform;
using qvx::master;
using qvx::test::Listener;

using WindowsTcp = qvx::test::WinsockTest;

TEST_F(WindowsTcp, ReadsAndWritesTheSimulator) {
  const std::uint16_t port = qvx::test::env_port("QUORVEX_SIM_TCP_PORT");
  if (port == 0) GTEST_SKIP() << "needs the simulator of scripts/test.d/60-windows.sh";
  ASSERT_EQ(q.ConnectIP("127.0.0.1", port), 1);
  ASSERT_EQ(read(1, 200, 20), 2);
  for (std::uint16_t i = 0; i < 20; ++i) EXPECT_EQ(q.GetReg(200 + i), 200 + i);

  const std::uint16_t vals[] = {1, 0x8000, 0xFFFF, 42};
  EXPECT_EQ(q.WriteRegs(1, 500, 4, vals), 2);
  EXPECT_EQ(q.WriteDouble(1, 504, 2.25), 2);
  EXPECT_EQ(q.WriteULong(1, 508, 0xDEADBEEF), 2);
  ASSERT_EQ(read(1, 500, 10), 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(q.GetReg(500 + i), vals[i]);
  EXPECT_EQ(q.GetDouble(504), 2.25);
  EXPECT_EQ(q.GetULong(508), 0xDEADBEEFu);
}

TEST_F(WindowsTcp, RefusedConnectEndsPromptlyWithNothingHeld) {
  const std::uint16_t port = qvx::test::closed_port();
  ASSERT_NE(port, 0);
  const std::uint64_t t0 = platform::now_ms();
  EXPECT_EQ(q.ConnectIP("127.0.0.1", port), 0);
  const std::uint64_t took = platform::now_ms() - t0;
  // Refusal shows in the except set, so it need not wait out the two seconds.
  EXPECT_LT(took, 1500u);
  std::printf("refused connect took %llu ms\n", static_cast<unsigned long long>(took));
  EXPECT_EQ(master.ConnectSocket, platform::kNoSocket);
  EXPECT_TRUE(master.IsSerialUse);  // the selection stays
  EXPECT_EQ(master.LastError, WSAEWOULDBLOCK);
}

TEST_F(WindowsTcp, SilentServerTimesOutAndTheConnectionStays) {
  Listener silent;
  ASSERT_EQ(q.ConnectIP("127.0.0.1", silent.port()), 1);
  EXPECT_EQ(q.RefreshRead(1, 0, 4), 0);
  const std::uint64_t t0 = platform::now_ms();
  EXPECT_EQ(q.RefreshRead(1, 0, 4), 1);
  const std::uint64_t took = platform::now_ms() - t0;
  EXPECT_GE(took, 1800u);
  EXPECT_LT(took, 5000u);
  EXPECT_NE(master.ConnectSocket, platform::kNoSocket);
}

TEST_F(WindowsTcp, PeerThatHangsUpDropsTheConnection) {
  Listener hangs_up;
  ASSERT_EQ(q.ConnectIP("127.0.0.1", hangs_up.port()), 1);
  hangs_up.accept_and_close();
  q.RefreshRead(1, 0, 4);
  EXPECT_EQ(q.RefreshRead(1, 0, 4), 1);
  EXPECT_EQ(master.ConnectSocket, platform::kNoSocket);
  EXPECT_NE(master.LastError, 0);
  // The link stays selected and now reports that it is not connected.
  EXPECT_FALSE(master.IsSerialUse);
  EXPECT_EQ(q.WriteReg(1, 0, 1), 0);
}

TEST_F(WindowsTcp, SendToAPeerThatStopsReadingEndsAfterTheWait) {
  // Nobody reads: once both buffers are full the socket stays unwritable,
  // and a send must not block past the two-second wait before it.
  Listener never_reads;
  ASSERT_EQ(q.ConnectIP("127.0.0.1", never_reads.port()), 1);
  const int small = 4096;
  ::setsockopt(static_cast<SOCKET>(master.ConnectSocket), SOL_SOCKET, SO_SNDBUF,
               reinterpret_cast<const char *>(&small), sizeof small);
  static std::uint8_t big[16u << 20];
  const std::uint64_t t0 = platform::now_ms();
  EXPECT_EQ(qvx::links::SendNBytes(master, master.ConnectSocket, big, static_cast<int>(sizeof big)), -1);
  const std::uint64_t took = platform::now_ms() - t0;
  EXPECT_GE(took, 1900u);
  EXPECT_LT(took, 6000u);
  EXPECT_EQ(master.ConnectSocket, platform::kNoSocket);
  EXPECT_EQ(master.LastError, WSAETIMEDOUT);
}

TEST_F(WindowsTcp, EveryLibraryStartupIsReleasedOnce) {
  // A connect that stands and is closed, one that is refused, and one whose
  // peer hangs up: afterwards only the test's own start-up may remain.
  {
    Listener stays;
    Listener hangs_up;
    ASSERT_EQ(q.ConnectIP("127.0.0.1", stays.port()), 1);
    q.Disconnect();
    EXPECT_EQ(q.ConnectIP("127.0.0.1", qvx::test::closed_port()), 0);
    ASSERT_EQ(q.ConnectIP("127.0.0.1", hangs_up.port()), 1);
    hangs_up.accept_and_close();
    q.RefreshRead(1, 0, 4);
    q.RefreshRead(1, 0, 4);
    ASSERT_EQ(master.ConnectSocket, platform::kNoSocket);
  }
  qvx::test::expect_only_the_tests_startup();
}

}  // namespace

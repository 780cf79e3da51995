// The links by host on Windows Sockets: Modbus TCP by name and over IPv6,
// RTU over TCP and UDP against the simulators of the rig, a refused
// connect, a datagram port with nobody on it, and the start-ups released.
#include <gtest/gtest.h>

#include <string>

#include "core/master_state.hpp"
#include "platform/platform.hpp"
#include "quorvex/quorvex.hpp"
#include "wine_rig.hpp"

namespace {

namespace platform = qvx::platform;
using qvx::master;
using QuorvexNET::Quorvex;

using WindowsNet = qvx::test::WinsockTest;

struct Case {
  const char *name;
  std::uint16_t (Quorvex::*connect)(const char *, std::uint16_t) noexcept;
  const char *port_variable;
  const char *host;
};

TEST_F(WindowsNet, ReadsAndWritesTheSimulatorOnEveryLinkByHost) {
  const Case cases[] = {
      {"TCP by name", &Quorvex::ConnectHost, "QUORVEX_SIM_TCP_PORT", "localhost"},
      {"TCP over IPv6", &Quorvex::ConnectHost, "QUORVEX_SIM_TCP6_PORT", "::1"},
      {"RTU over TCP", &Quorvex::ConnectRtuOverTcp, "QUORVEX_SIM_RTUTCP_PORT", "127.0.0.1"},
      {"RTU over TCP by name", &Quorvex::ConnectRtuOverTcp, "QUORVEX_SIM_RTUTCP_PORT", "localhost"},
      {"UDP", &Quorvex::ConnectUDP, "QUORVEX_SIM_UDP_PORT", "127.0.0.1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = qvx::test::env_port(c.port_variable);
    if (port == 0) GTEST_SKIP() << "needs the simulators of scripts/test.d/60-windows.sh";
    ASSERT_EQ((q.*c.connect)(c.host, port), 1);
    ASSERT_EQ(read(1, 200, 20), 2);
    for (std::uint16_t i = 0; i < 20; ++i) EXPECT_EQ(q.GetReg(200 + i), 200 + i);
    const std::uint16_t vals[] = {7, 0x8000, 0xFFFF};
    EXPECT_EQ(q.WriteRegs(1, 600, 3, vals), 2);
    EXPECT_EQ(q.WriteFloat(1, 603, 1.5f), 2);
    ASSERT_EQ(read(1, 600, 5), 2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(q.GetReg(static_cast<std::uint16_t>(600 + i)), vals[i]);
    EXPECT_EQ(q.GetFloat(603), 1.5f);
    q.Disconnect();
  }
}

TEST_F(WindowsNet, RefusedConnectByHostEndsPromptlyWithNothingHeld) {
  const std::uint16_t port = qvx::test::closed_port();
  ASSERT_NE(port, 0);
  for (auto connect : {&Quorvex::ConnectHost, &Quorvex::ConnectRtuOverTcp}) {
    const std::uint64_t t0 = platform::now_ms();
    EXPECT_EQ((q.*connect)("127.0.0.1", port), 0);
    EXPECT_LT(platform::now_ms() - t0, 1500u);
    EXPECT_EQ(master.ConnectSocket, platform::kNoSocket);
    EXPECT_TRUE(master.IsSerialUse);  // the selection stays
    EXPECT_EQ(q.LastOsError(), 10061);  // WSAECONNREFUSED
  }
  EXPECT_EQ(q.ConnectIP("127.0.0.1", port), 0);
  EXPECT_EQ(q.LastOsError(), 10061);
}

TEST_F(WindowsNet, ADatagramPortWithNobodyOnItFailsThePollAndTheNextSends) {
  const std::uint16_t port = qvx::test::closed_port();  // nothing on the UDP port of that number either
  ASSERT_NE(port, 0);
  ASSERT_EQ(q.ConnectUDP("127.0.0.1", port), 1);  // no handshake
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(q.RefreshRead(1, 0, 4), 0);
    const std::uint64_t t0 = platform::now_ms();
    EXPECT_EQ(q.RefreshRead(1, 0, 4), 1);
    EXPECT_LT(platform::now_ms() - t0, 4000u);  // a refusal at once, or the two-second wait
    EXPECT_NE(master.ConnectSocket, platform::kNoSocket);
  }
}

// No TLS backend on Windows yet: ConnectTLS refuses before anything is
// connected, and the held link stays.
TEST_F(WindowsNet, ConnectTlsIsRefusedWithTheHeldLinkKept) {
  qvx::test::Listener stays;
  ASSERT_EQ(q.ConnectHost("127.0.0.1", stays.port()), 1);
  const platform::SockHandle held = master.ConnectSocket;
  EXPECT_EQ(q.ConnectTLS("127.0.0.1", stays.port(), "ca.pem", "client.pem", "client.key"), 0);
  EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(QuorvexNET::Reason::Refused));
  EXPECT_STREQ(q.LastTlsError(), "TLS is not built in");
  EXPECT_EQ(master.ConnectSocket, held);
  q.Disconnect();
}

TEST_F(WindowsNet, EveryLibraryStartupIsReleasedOnce) {
  {
    qvx::test::Listener stays;
    ASSERT_EQ(q.ConnectHost("127.0.0.1", stays.port()), 1);
    q.Disconnect();
    EXPECT_EQ(q.ConnectRtuOverTcp("127.0.0.1", qvx::test::closed_port()), 0);
    ASSERT_EQ(q.ConnectUDP("127.0.0.1", stays.port()), 1);
    ASSERT_EQ(q.ConnectHost("localhost", stays.port()), 1);  // closes the datagram socket first
    q.Disconnect();
  }
  qvx::test::expect_only_the_tests_startup();
}

}  // namespace

// The connects by host: every host form on every link, what a connect does
// to the master state, refusals, the two-second limit over all addresses,
// and names that do not resolve, looked up where no query can leave the
// machine.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "net_fixture.hpp"
#include "private_resolver.hpp"
#include "ways.hpp"

namespace qvx::test {
namespace {

// ---- every host form on every link ------------------------------------------

class ByHost : public NetTest, public testing::WithParamInterface<std::tuple<Way, const char *>> {};

TEST_P(ByHost, ReadsAndWrites) {
  const auto [way, host] = GetParam();
  auto peer = peer_for(way, family_of(host));
  ASSERT_TRUE(peer);
  ASSERT_EQ(connect(q, way, host, peer->port()), 1);
  EXPECT_EQ(selected_link_kind(), way.kind);
  EXPECT_EQ(poll(100, 10), 2);
  expect_image(100, holding_block(100, 10));
  EXPECT_EQ(q.WriteReg(1, 7, 0xBEEF), 2);
  const std::uint16_t values[] = {1, 2, 3};
  EXPECT_EQ(q.WriteRegs(1, 20, 3, values), 2);
  EXPECT_EQ(peer->requests().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Links, ByHost,
                         testing::Combine(testing::ValuesIn(and_tls({kHost, kRtuOverTcp, kUdp})), testing::Values("127.0.0.1", "::1", "localhost")),
                         [](const auto &info) {
                           std::string h = std::get<1>(info.param);
                           h = h == "::1" ? "ipv6" : h == "127.0.0.1" ? "ipv4" : h;
                           return std::string(std::get<0>(info.param).name) + "_" + h;
                         });

// ---- what a connect changes -----------------------------------------------------

class ConnectState : public NetTest, public testing::WithParamInterface<Way> {};

TEST_P(ConnectState, FollowsTheTcpConnect) {
  const Way way = GetParam();
  auto peer = peer_for(way, Family::V4);
  ASSERT_TRUE(peer);
  // The far end of a pipe tells whether the held end was closed.
  int pipefd[2];
  ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
  master.PortHandle = pipefd[1];  // a serial port left open by an earlier connect
  select_link(master, LinkKind::Usb);
  master.mbstate = 1;
  master.CodeMBReadCmd = 4;

  ASSERT_EQ(connect(q, way, "127.0.0.1", peer->port()), 1);
  EXPECT_EQ(selected_link_kind(), way.kind);
  EXPECT_FALSE(master.IsSerialUse);  // the link runs on the socket
  EXPECT_TRUE(master.IsUsbUse);      // left as it was, as the TCP connect leaves it
  EXPECT_EQ(master.mbstate, 0);
  EXPECT_EQ(master.CodeMBReadCmd, 3);
  EXPECT_EQ(master.PortHandle, pipefd[1]);
  EXPECT_NE(master.ConnectSocket, platform::kNoSocket);

  q.Disconnect();
  EXPECT_EQ(master.ConnectSocket, platform::kNoSocket);
  EXPECT_EQ(master.PortHandle, platform::kNoHandle);
  char byte;
  EXPECT_EQ(::read(pipefd[0], &byte, 1), 0);
  ::close(pipefd[0]);
}

TEST_P(ConnectState, NoHostIsRefusedWithNothingChanged) {
  const Way way = GetParam();
  auto peer = peer_for(kHost, Family::V4);
  ASSERT_TRUE(peer);
  ASSERT_EQ(q.ConnectIP("127.0.0.1", peer->port()), 1);
  const platform::SockHandle held = master.ConnectSocket;
  for (const char *host : {static_cast<const char *>(nullptr), ""}) {
    EXPECT_EQ(connect(q, way, host, peer->port()), 0);
    EXPECT_EQ(master.ConnectSocket, held);
    EXPECT_EQ(selected_link_kind(), LinkKind::Tcp);
  }
  EXPECT_EQ(poll(100, 2), 2);
}

INSTANTIATE_TEST_SUITE_P(Links, ConnectState, testing::ValuesIn(and_tls({kHost, kRtuOverTcp, kUdp})),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- stream connects: a new one, a refused one, one never accepted ------------------------------------------------

// The bodies take the parameters into plain variables: clang 14 cannot
// capture structured bindings in a lambda.
class Streams : public NetTest, public testing::WithParamInterface<std::tuple<Way, Family>> {};

TEST_P(Streams, ANewConnectClosesTheHeldSocket) {
  const Way way = std::get<0>(GetParam());
  const Family family = std::get<1>(GetParam());
  auto peer = peer_for(way, family);
  ASSERT_TRUE(peer);
  ASSERT_EQ(connect(q, way, loopback(family), peer->port()), 1);
  ASSERT_EQ(connect(q, way, loopback(family), peer->port()), 1);
  const std::int64_t end = mono_ms() + 5000;
  while (peer->closed() < 1 && mono_ms() < end) ::usleep(5000);
  EXPECT_EQ(peer->closed(), 1);
  EXPECT_EQ(poll(100, 2), 2);  // the new connection works
}

TEST_P(Streams, RefusedConnectEndsAtOnceWithTheSelectionKept) {
  const Way way = std::get<0>(GetParam());
  const Family family = std::get<1>(GetParam());
  const std::uint16_t port = unused_port(family, SOCK_STREAM);
  ASSERT_NE(port, 0);
  std::uint16_t r = 9;
  EXPECT_LT(took_ms([&] { r = connect(q, way, loopback(family), port); }), 1000);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(master.ConnectSocket, platform::kNoSocket);
  EXPECT_EQ(master.LastError, ECONNREFUSED);
  EXPECT_EQ(q.LastOsError(), ECONNREFUSED);  // the system's reason, for the caller
  EXPECT_EQ(selected_link_kind(), LinkKind::Serial);
  EXPECT_TRUE(master.IsSerialUse);
}

TEST_P(Streams, NeverAcceptedEndsWithTheTwoSecondWait) {
  const Way way = std::get<0>(GetParam());
  const Family family = std::get<1>(GetParam());
  Blackhole hole(family);
  ASSERT_TRUE(hole.ok());
  std::uint16_t r = 9;
  const std::int64_t ms = took_ms([&] { r = connect(q, way, loopback(family), hole.port()); });
  EXPECT_EQ(r, 0);
  EXPECT_GE(ms, 1800);
  EXPECT_LT(ms, 4000);
  EXPECT_EQ(master.ConnectSocket, platform::kNoSocket);
  EXPECT_EQ(master.LastError, EINPROGRESS);  // the attempt was still under way
  EXPECT_EQ(q.LastOsError(), ETIMEDOUT);     // what the caller is told: nothing answered in time
}

INSTANTIATE_TEST_SUITE_P(Links, Streams,
                         testing::Combine(testing::ValuesIn(and_tls({kHost, kRtuOverTcp})),
                                          testing::Values(Family::V4, Family::V6)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Family::V4 ? "_ipv4" : "_ipv6");
                         });

// ---- names, looked up in a private namespace ----------------------------------

constexpr const char *kTwoAddresses = "127.0.0.1 localhost\n127.0.0.1 multi.test\n::1 multi.test\n";

// Runs `fn` with the test's hosts file; skips where no namespace can be made.
#define WITH_PRIVATE_RESOLVER(run, hosts, ...)                                \
  const PrivateRun run = with_private_resolver(hosts, __VA_ARGS__);          \
  ASSERT_FALSE(run.failed) << run.why;                                       \
  if (!run.ran) GTEST_SKIP() << "no private resolver here: " << run.why;

using Names = NetTest;

TEST_F(Names, ANameThatDoesNotResolveFailsAtOnceAndLetsTheHeldSocketGo) {
  auto peer = peer_for(kHost, Family::V4);
  ASSERT_TRUE(peer);
  const std::uint16_t port = peer->port();
  WITH_PRIVATE_RESOLVER(run, kTwoAddresses, [&] {
    std::vector<std::int64_t> out;
    for (const Way &way : kWays) {
      const std::uint16_t held = q.ConnectIP("127.0.0.1", port);
      std::uint16_t r = 9;
      out.push_back(took_ms([&] { r = connect(q, way, "nowhere.invalid", port); }));
      out.push_back(held);
      out.push_back(r);
      out.push_back(master.ConnectSocket == platform::kNoSocket);
      out.push_back(master.LastError != 0);
      out.push_back(q.LastReason());
      out.push_back(q.LastOsError());
    }
    return out;
  });
  ASSERT_EQ(run.values.size(), 21u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kWays[i].name);
    EXPECT_LT(run.values[7 * i], 3000);     // the only name server refuses at once
    EXPECT_EQ(run.values[7 * i + 1], 1);    // a socket was held before
    EXPECT_EQ(run.values[7 * i + 2], 0);
    EXPECT_EQ(run.values[7 * i + 3], 1);    // and is let go
    EXPECT_EQ(run.values[7 * i + 4], 1);    // the resolver's code is kept
    EXPECT_EQ(run.values[7 * i + 5], static_cast<std::int64_t>(QuorvexNET::Reason::NotFound));
    EXPECT_EQ(run.values[7 * i + 6], 0);    // no system error: the name was not found
  }
}

// One of the two addresses refuses; the stream links go on to the other,
// whichever order the resolver gives them in.
TEST_F(Names, EveryAddressOfANameIsTriedInTurn) {
  for (const Family listening : {Family::V4, Family::V6}) {
    for (const Way &way : {kHost, kRtuOverTcp}) {
      SCOPED_TRACE(std::string(way.name) + (listening == Family::V4 ? " on 127.0.0.1" : " on ::1"));
      // The peer's port on the other family is held, so that it refuses
      // there: tests running beside this one may have that number in use.
      const Family other = listening == Family::V4 ? Family::V6 : Family::V4;
      std::unique_ptr<Peer> peer;
      std::optional<RefusingPort> refusing;
      for (int tries = 0; tries < 50 && !(refusing && refusing->ok()); ++tries) {
        peer = peer_for(way, listening);
        ASSERT_TRUE(peer);
        refusing.emplace(other, peer->port());
      }
      ASSERT_TRUE(refusing->ok()) << "no port of the peer's is free on the other family";
      const std::uint16_t port = peer->port();
      WITH_PRIVATE_RESOLVER(run, kTwoAddresses, [&] {
        const std::uint16_t r = connect(q, way, "multi.test", port);
        return std::vector<std::int64_t>{r, r == 1 ? poll(100, 4) : 0};
      });
      ASSERT_EQ(run.values.size(), 2u);
      EXPECT_EQ(run.values[0], 1);
      EXPECT_EQ(run.values[1], 2);
    }
  }
}

TEST_F(Names, TheTwoSecondsCoverEveryAddressTogether) {
  // Tests running beside this one may hold the first port tried on ::1.
  std::optional<Blackhole> v4, v6;
  for (int tries = 0; tries < 10 && !(v6 && v6->ok()); ++tries) {
    v6.reset();
    v4.emplace(Family::V4);
    ASSERT_TRUE(v4->ok());
    v6.emplace(Family::V6, v4->port());
  }
  if (!v6->ok()) GTEST_SKIP() << "no port of 127.0.0.1's is free on ::1";
  const std::uint16_t port = v4->port();
  WITH_PRIVATE_RESOLVER(run, kTwoAddresses, [&] {
    std::uint16_t r = 9;
    const std::int64_t ms = took_ms([&] { r = q.ConnectHost("multi.test", port); });
    return std::vector<std::int64_t>{r, ms, q.LastReason()};
  });
  ASSERT_EQ(run.values.size(), 3u);
  EXPECT_EQ(run.values[0], 0);
  EXPECT_GE(run.values[1], 1800);
  EXPECT_LT(run.values[1], 3500);  // not two seconds for each address
  EXPECT_EQ(run.values[2], static_cast<std::int64_t>(QuorvexNET::Reason::NotFound));
}

}  // namespace
}  // namespace qvx::test

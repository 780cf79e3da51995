// Round trips against quorvex-sim on each link by host: the simulator has
// its own framings for RTU over TCP and UDP and builds its replies with
// libmodbus, so each side checks the other. Writes are read back from the
// device; a refused table switches to input registers.
#include <string>
#include <tuple>

#include "net_fixture.hpp"
#include "support/sim_process.hpp"
#include "ways.hpp"

namespace qvx::test {
namespace {

std::unique_ptr<SimProcess> sim_for(const Way &w, const std::string &host, SimOptions opt = {}) {
  if (family_of(host) == Family::V6) opt.bind = "::1";
  if (w.kind == LinkKind::Tcp || w.kind == LinkKind::Tls) return SimProcess::tcp(opt);
  return w.kind == LinkKind::RtuOverTcp ? SimProcess::rtu_over_tcp(opt) : SimProcess::udp(opt);
}

class SimByHost : public NetTest, public testing::WithParamInterface<std::tuple<Way, const char *>> {
 protected:
  void start(SimOptions opt = {}) {
    const auto [way, host] = GetParam();
    sim_ = sim_for(way, host, opt);
    ASSERT_TRUE(sim_) << "quorvex-sim did not start";
    std::uint16_t port = sim_->port();
#if QUORVEX_TEST_TLS
    if (way.tls) {
      // The simulator's plain TCP port behind socat's OPENSSL-LISTEN.
      front_ = tls_front(port, family_of(host) == Family::V6);
      ASSERT_NE(front_.port, 0);
      port = front_.port;
    }
#endif
    ASSERT_EQ(connect(q, way, host, port), 1);
  }
  // The sending call, then the collecting call.
  std::uint16_t read(std::uint16_t start, std::uint16_t count) {
    if (q.RefreshRead(1, start, count) != 0) return 9;
    return q.RefreshRead(1, start, count);
  }
  std::unique_ptr<SimProcess> sim_;
#if QUORVEX_TEST_TLS
  ToolPeer front_;
#endif
};

TEST_P(SimByHost, ReadsAndWritesTheDevice) {
  start();
  ASSERT_EQ(read(0, 10), 2);
  for (std::uint16_t i = 0; i < 10; ++i) EXPECT_EQ(q.GetReg(i), i);
  ASSERT_EQ(read(40000, 125), 2);  // the most one reply carries
  for (std::uint16_t i = 0; i < 125; ++i) EXPECT_EQ(q.GetReg(static_cast<std::uint16_t>(40000 + i)), 40000 + i);

  const std::uint16_t vals[] = {1, 0x8000, 0xFFFF, 42};
  EXPECT_EQ(q.WriteRegs(1, 500, 4, vals), 2);
  EXPECT_EQ(q.WriteDouble(1, 504, -2.25), 2);
  EXPECT_EQ(q.WriteULong(1, 508, 0xDEADBEEF), 2);
  EXPECT_EQ(q.WriteReg(1, 510, 0x1234), 2);
  for (std::uint16_t a = 500; a < 511; ++a) q.SetReg(a, 0);
  ASSERT_EQ(read(500, 11), 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(q.GetReg(static_cast<std::uint16_t>(500 + i)), vals[i]);
  EXPECT_EQ(q.GetDouble(504), -2.25);
  EXPECT_EQ(q.GetULong(508), 0xDEADBEEFu);
  EXPECT_EQ(q.GetReg(510), 0x1234);
}

TEST_P(SimByHost, ARefusedTableSwitchesToInputRegisters) {
  SimOptions opt;
  opt.refuse_fc3 = true;
  start(opt);
  std::uint16_t r = 9;
  EXPECT_LT(took_ms([&] { r = read(20, 4); }), 1000);  // the exception reply is taken at once
  EXPECT_EQ(r, 1);
  ASSERT_EQ(read(20, 4), 2);
  for (std::uint16_t i = 0; i < 4; ++i) EXPECT_EQ(q.GetReg(20 + i), 0xFFFF - (20 + i));
}

INSTANTIATE_TEST_SUITE_P(Links, SimByHost,
                         testing::Combine(testing::ValuesIn(and_tls({kHost, kRtuOverTcp, kUdp})),
                                          testing::Values("127.0.0.1", "::1", "localhost")),
                         [](const auto &info) {
                           std::string h = std::get<1>(info.param);
                           h = h == "::1" ? "ipv6" : h == "127.0.0.1" ? "ipv4" : h;
                           return std::string(std::get<0>(info.param).name) + "_" + h;
                         });

}  // namespace
}  // namespace qvx::test

// The built quorvex binary on the links by host: -m rtutcp and -m udp, and
// IPv6 for every network link, against the simulator's own framings.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "cli_run.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

struct Link {
  const char *mode;
  const char *name;  // as the header names it
};

const Link kLinks[] = {{"tcp", "Modbus TCP"}, {"rtutcp", "Modbus RTU over TCP"}, {"udp", "Modbus UDP"}};

std::unique_ptr<SimProcess> sim_for(const std::string &mode, const std::string &bind) {
  SimOptions opt;
  opt.bind = bind == "::1" ? bind : "";
  if (mode == "tcp") return SimProcess::tcp(opt);
  return mode == "rtutcp" ? SimProcess::rtu_over_tcp(opt) : SimProcess::udp(opt);
}

class PollerLinks : public testing::TestWithParam<std::tuple<Link, const char *>> {};

TEST_P(PollerLinks, PollsAndWritesTheSimulator) {
  const auto [link, host] = GetParam();
  auto sim = sim_for(link.mode, host);
  ASSERT_TRUE(sim) << "quorvex-sim did not start";
  const std::string port = std::to_string(sim->port());
  const std::string shown = std::string(host) == "::1" ? "[::1]" : host;

  CliRun out = run_cli({"-m", link.mode, "-1", "-r", "8", "-c", "3", "-p", port, host});
  ASSERT_EQ(out.code, 0) << out.text();
  EXPECT_EQ(out.lines.at(0), std::string("quorvex: ") + link.name + " " + shown + ":" + port + ", slave 1");
  EXPECT_EQ(value_lines(out), (std::vector<std::string>{"[8]: 7", "[9]: 8", "[10]: 9"})) << out.text();

  out = run_cli({"-m", link.mode, "-t", "float", "-r", "2001", "-p", port, host, "3.5"});
  ASSERT_EQ(out.code, 0) << out.text();
  out = run_cli({"-m", link.mode, "-1", "-q", "-t", "float", "-r", "2001", "-p", port, host});
  ASSERT_EQ(out.code, 0) << out.text();
  EXPECT_EQ(value_lines(out), (std::vector<std::string>{"[2001]: 3.5"})) << out.text();
}

INSTANTIATE_TEST_SUITE_P(Modes, PollerLinks,
                         testing::Combine(testing::ValuesIn(kLinks), testing::Values("127.0.0.1", "::1")),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).mode) +
                                  (std::string(std::get<1>(info.param)) == "::1" ? "_ipv6" : "_ipv4");
                         });

// A TCP port on ::1 with nothing listening.
std::uint16_t closed_ipv6_port() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof a;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
  if (fd >= 0) ::close(fd);
  return ok ? ntohs(a.sin6_port) : 0;
}

TEST(PollerLinksFailures, ARefusedConnectSaysWhere) {
  const std::uint16_t port = closed_ipv6_port();
  ASSERT_NE(port, 0);
  const std::string p = std::to_string(port);
  for (const char *mode : {"tcp", "rtutcp"}) {
    SCOPED_TRACE(mode);
    const CliRun r = run_cli({"-m", mode, "-1", "-p", p, "::1"});
    EXPECT_EQ(r.code, 1) << r.text();
    EXPECT_EQ(r.err, (std::vector<std::string>{"-- poll 1 failed: not connected: cannot connect to [::1]:" + p}))
        << r.text();
  }
}

}  // namespace
}  // namespace qvx::test

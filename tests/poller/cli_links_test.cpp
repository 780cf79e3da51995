// The built quorvex binary on the links by host: -m rtutcp, -m udp and -m
// tls, and IPv6 for every network link, against the simulator's own
// framings (for TLS its TCP port behind socat's OPENSSL-LISTEN).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include "cli_run.hpp"
#include "support/sim_process.hpp"
#if QUORVEX_TEST_TLS
#include "support/tls_ends.hpp"
#endif

namespace qvx::test {
namespace {

// The tests run the quorvex binary against a loopback port and compare its exit status and output
// lines with exact text. Link rows are crossed with an IPv4 and an IPv6 host, and a row supplies
// both the -m argument and the name expected in the header line. Good polls go to a simulator,
// directly or through a TLS front; failures come from unsuitable certificate files, a port with no
// listener, or a SilentPeer. A peer has to be up before the run, because its port is passed with
// -p, and it stays in scope until the output is collected.
struct Link {
  const char *mode;
  const char *name;  // as the header names it
};

const Link kLinks[] = {{"tcp", "Modbus TCP"}, {"rtutcp", "Modbus RTU over TCP"}, {"udp", "Modbus UDP"}};

// Only "::1" is handed on as the bind address; for another host the option is set empty. A mode
// other than tcp and rtutcp ends up as UDP, so a new row in kLinks needs a branch here too.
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
  // The header puts an IPv6 address in brackets to set it apart from the port, while the command
  // line takes it bare.
  const std::string shown = std::string(host) == "::1" ? "[::1]" : host;

  // Without -0 references count from one, so 8 to 10 are registers 7 to 9, and the simulator's
  // values there equal those addresses.
  CliRun out = run_cli({"-m", link.mode, "-1", "-r", "8", "-c", "3", "-p", port, host});
  ASSERT_EQ(out.code, 0) << out.text();
  EXPECT_EQ(out.lines.at(0), std::string("quorvex: ") + link.name + " " + shown + ":" + port + ", slave 1");
  EXPECT_EQ(value_lines(out), (std::vector<std::string>{"[8]: 7", "[9]: 8", "[10]: 9"})) << out.text();

  // A value after the host turns the run into a write. The read below is a separate process, so
  // 3.5 can only come back from the simulator, which therefore has to outlive both runs.
  out = run_cli({"-m", link.mode, "-t", "float", "-r", "2001", "-p", port, host, "3.5"});
  ASSERT_EQ(out.code, 0) << out.text();
  out = run_cli({"-m", link.mode, "-1", "-q", "-t", "float", "-r", "2001", "-p", port, host});
  ASSERT_EQ(out.code, 0) << out.text();
  EXPECT_EQ(value_lines(out), (std::vector<std::string>{"[2001]: 3.5"})) << out.text();
}

INSTANTIATE_TEST_SUITE_P(Modes, PollerLinks,
                         testing::Combine(testing::ValuesIn(kLinks), testing::Values("127.0.0.1", "::1")),
                         [](const auto &info) {
                           // gtest accepts only letters, digits and underscores in these names, so
                           // "::1" cannot be used as it is; the row for rtutcp on it becomes
                           // rtutcp_ipv6.
                           return std::string(std::get<0>(info.param).mode) +
                                  (std::string(std::get<1>(info.param)) == "::1" ? "_ipv6" : "_ipv4");
                         });

#if QUORVEX_TEST_TLS
class PollerTls : public testing::TestWithParam<const char *> {};

TEST_P(PollerTls, PollsAndWritesTheSimulatorInsideTls) {
  const std::string host = GetParam();
  SimOptions opt;
  opt.bind = host == "::1" ? host : "";
  auto sim = SimProcess::tcp(opt);
  ASSERT_TRUE(sim) << "quorvex-sim did not start";
  // The front takes the simulator's port as its target, and the binary is given the front's port
  // instead, so each request passes through TLS.
  ToolPeer front = tls_front(sim->port(), host == "::1");
  ASSERT_NE(front.port, 0);
  const std::string port = std::to_string(front.port);
  const std::string shown = host == "::1" ? "[::1]" : host;
  const std::vector<std::string> tls = {"-m", "tls", "--ca", cert("ca"), "--cert", cert("client"), "--key",
                                        key("client"), "-p", port};
  // Works on a copy, so every run starts from the same options. The host comes with the added
  // arguments because a value to write has to follow it.
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = tls;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };

  CliRun out = run_cli(with({"-1", "-r", "8", "-c", "3", host}));
  ASSERT_EQ(out.code, 0) << out.text();
  EXPECT_EQ(out.lines.at(0), "quorvex: Modbus/TCP Security " + shown + ":" + port + ", slave 1");
  EXPECT_EQ(value_lines(out), (std::vector<std::string>{"[8]: 7", "[9]: 8", "[10]: 9"})) << out.text();
  out = run_cli(with({"-t", "float", "-r", "2001", host, "3.5"}));
  ASSERT_EQ(out.code, 0) << out.text();
  out = run_cli(with({"-1", "-q", "-t", "float", "-r", "2001", host}));
  ASSERT_EQ(out.code, 0) << out.text();
  EXPECT_EQ(value_lines(out), (std::vector<std::string>{"[2001]: 3.5"})) << out.text();
}

INSTANTIATE_TEST_SUITE_P(Hosts, PollerTls, testing::Values("localhost", "::1"),
                         [](const auto &info) { return std::string(info.param) == "::1" ? "ipv6" : "localhost"; });

// Why a TLS connect failed, in the library's words.
TEST(PollerTlsFailures, TheFailureSaysWhatTlsFound) {
  auto sim = SimProcess::tcp();
  ASSERT_TRUE(sim);
  ToolPeer front = tls_front(sim->port());
  ASSERT_NE(front.port, 0);
  // Each case spoils one file and keeps the client certificate: a different CA, a key path with no
  // file, then a key belonging to another certificate.
  struct Case {
    std::string ca, key;
    const char *said;
  } cases[] = {
      {cert("other_ca"), key("client"), "TLS: unknown CA"},
      {cert("ca"), cert_dir() + "/nothing.key", "TLS: cannot read the key file"},
      {cert("ca"), key("stranger"), "TLS: key does not match certificate"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.said);
    const CliRun r = run_cli({"-m", "tls", "--ca", c.ca, "--cert", cert("client"), "--key", c.key, "-p",
                              std::to_string(front.port), "-1", "localhost"});
    EXPECT_EQ(r.code, 1) << r.text();
    // The whole of standard error is compared, so an additional line would fail the case as well.
    EXPECT_EQ(r.err, (std::vector<std::string>{std::string("-- poll 1 failed: not connected: ") + c.said}))
        << r.text();
  }
}
#endif

// A TCP port on ::1 with nothing listening.
std::uint16_t closed_ipv6_port() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  // The zeroed port lets the kernel pick a free one, which getsockname then reads back.
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof a;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
  // The socket was bound but never listened on, and closing it gives the port back. A failed step
  // yields 0, which the caller checks.
  if (fd >= 0) ::close(fd);
  return ok ? ntohs(a.sin6_port) : 0;
}

TEST(PollerLinksFailures, ARefusedConnectSaysWhere) {
  const std::uint16_t port = closed_ipv6_port();
  ASSERT_NE(port, 0);
  const std::string p = std::to_string(port);
  // UDP is left out because it has no handshake that a closed port could refuse.
  for (const char *mode : {"tcp", "rtutcp"}) {
    SCOPED_TRACE(mode);
    const CliRun r = run_cli({"-m", mode, "-1", "-p", p, "::1"});
    EXPECT_EQ(r.code, 1) << r.text();
    EXPECT_EQ(r.err, (std::vector<std::string>{"-- poll 1 failed: not connected: cannot connect to [::1]:" + p +
                                                  ": connection refused"}))
        << r.text();
  }
}

// A loopback socket that takes requests and never answers: a TCP listener
// whose connections the kernel completes but nobody reads, or a bound UDP
// socket. Closed with the object.
class SilentPeer {
 public:
  // The port is set only when every step succeeded, so 0 tells the test that the peer is unusable.
  // A datagram socket skips listen, which applies to streams only.
  explicit SilentPeer(int type) : fd_(::socket(AF_INET, type, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        (type != SOCK_STREAM || ::listen(fd_, 4) == 0) &&
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~SilentPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  SilentPeer(const SilentPeer &) = delete;
  SilentPeer &operator=(const SilentPeer &) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// -o is the library's reply time-out on these links too; -v shows the
// request as it went out, and the failure says why.
TEST(PollerLinksFailures, ReplyTimeOutReasonAndFrames) {
  // Both requests hold 01 03 00 00 00 02: unit 1, function 3, address 0, two registers. RTU
  // appends its CRC, C4 0B; UDP puts transaction id 1, protocol 0 and length 6 in front, the
  // length counting the bytes from the unit on.
  struct Case {
    const char *mode;
    int type;
    const char *request;  // register 0 as a pair, unit 1
  } cases[] = {
      {"rtutcp", SOCK_STREAM, "TX [01][03][00][00][00][02][C4][0B]"},
      {"udp", SOCK_DGRAM, "TX [00][01][00][00][00][06][01][03][00][00][00][02]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    SilentPeer peer(c.type);
    ASSERT_NE(peer.port(), 0);
    const CliRun r = run_cli({"-m", c.mode, "-1", "-0", "-r", "0", "-v", "-o", "0.3", "-p",
                              std::to_string(peer.port()), "127.0.0.1"});
    EXPECT_EQ(r.code, 1) << r.text();
    // The 0.3 s wait plus program start has to stay below this bound; a run that ignored -o and
    // waited two seconds would exceed it.
    EXPECT_LT(r.ms, 1800) << "not the two seconds of the links' own limit";
    // Stops the test before err[0] and err[1] are read: the sent frame comes first, then the
    // failure.
    ASSERT_EQ(r.err.size(), 2u) << r.text();
    EXPECT_NE(r.err[0].find(c.request), std::string::npos) << r.err[0];
    EXPECT_EQ(r.err[1], "-- poll 1 failed: no reply in time");
  }
}

}  // namespace
}  // namespace qvx::test

// The simulator as a device farm: 2,000 clients at once on each network link,
// all seeing the same tables, every N-th one muted (--mute-every): a muted
// client's requests are read and never answered, the others get exact replies.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "raw_peer.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kClients = 2000;
constexpr unsigned kMuteEvery = 10;
// Requests go out this many clients at a time: a burst of 2,000 datagrams
// would overflow the simulator's UDP receive buffer, and a dropped one would
// shift which senders it counts as muted.
constexpr std::size_t kWave = 50;
constexpr std::uint16_t kBase = 20000;  // the registers the clients write

// The test holds a descriptor per client, past the usual soft limit of 1024.
bool raise_own_fd_limit(std::size_t need) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  return getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur >= need;
}

// The value client k writes: distinct per client, never its register's own.
std::uint16_t value_of(std::size_t k) { return static_cast<std::uint16_t>(0xA000 + k * 7); }

struct Link {
  const char *name;
  std::function<std::unique_ptr<SimProcess>(const SimOptions &)> start;
  std::function<Fd(std::uint16_t port)> open;
  std::function<Bytes(std::uint16_t tid, const Bytes &pdu)> frame;
  std::vector<std::string> extra = {};  // more of the simulator's options
};

// gtest names the cases after the link.
void PrintTo(const Link &l, std::ostream *os) { *os << l.name; }

Fd connected_udp(std::uint16_t port) {
  Fd s = udp_socket();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s && connect(s.get(), reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) return Fd();
  return s;
}

const Link kLinks[] = {
    {"tcp", [](const SimOptions &o) { return SimProcess::tcp(o); },
     [](std::uint16_t port) { return tcp_connect(port); },
     [](std::uint16_t tid, const Bytes &pdu) { return mbap(tid, 1, pdu); }},
    {"rtutcp", [](const SimOptions &o) { return SimProcess::rtu_over_tcp(o); },
     [](std::uint16_t port) { return tcp_connect(port); },
     [](std::uint16_t, const Bytes &pdu) { return rtu(1, pdu); }},
    {"udp", [](const SimOptions &o) { return SimProcess::udp(o); }, connected_udp,
     [](std::uint16_t tid, const Bytes &pdu) { return mbap(tid, 1, pdu); }},
    // Clients dealt out in turn to four loops: neighbours share the tables
    // across threads, and the muted ones are still every 10th accepted.
    {"tcp_threads", [](const SimOptions &o) { return SimProcess::tcp(o); },
     [](std::uint16_t port) { return tcp_connect(port); },
     [](std::uint16_t tid, const Bytes &pdu) { return mbap(tid, 1, pdu); }, {"--threads", "4"}},
    {"asciitcp", [](const SimOptions &o) { return SimProcess::ascii_over_tcp(o); },
     [](std::uint16_t port) { return tcp_connect(port); },
     [](std::uint16_t, const Bytes &pdu) { return ascii(1, pdu); }},
};

// Sends `requests[k]` on every client of the wave, then reads until each
// unmuted one has as many bytes as its expected reply; what each received.
std::vector<Bytes> exchange(std::vector<Fd> &clients, std::size_t from, std::size_t to,
                            const std::vector<Bytes> &requests, const std::vector<Bytes> &expected,
                            const std::vector<bool> &muted) {
  std::vector<Bytes> got(to - from);
  for (std::size_t k = from; k < to; ++k) EXPECT_TRUE(send_all(clients[k].get(), requests[k])) << "client " << k;
  std::vector<pollfd> fds;
  std::vector<std::size_t> who;
  for (std::size_t k = from; k < to; ++k)
    if (!muted[k]) {
      fds.push_back({clients[k].get(), POLLIN, 0});
      who.push_back(k);
    }
  std::size_t open = fds.size();
  const auto deadline = Clock::now() + 20s;
  while (open > 0 && Clock::now() < deadline) {
    if (poll(fds.data(), fds.size(), 1000) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const std::size_t k = who[i];
      std::uint8_t buf[512];
      const ssize_t n = recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) got[k - from].insert(got[k - from].end(), buf, buf + n);
      if (n == 0 || got[k - from].size() >= expected[k].size()) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return got;
}

class SimFarm : public ::testing::TestWithParam<Link> {};

TEST_P(SimFarm, TwoThousandClientsShareTheTablesAndTheMutedOnesHearNothing) {
  const Link &link = GetParam();
  ASSERT_TRUE(raise_own_fd_limit(kClients + 64)) << "the hard descriptor limit is below " << kClients + 64;
  SimOptions o{.extra = {"--mute-every", std::to_string(kMuteEvery)}};
  o.extra.insert(o.extra.end(), link.extra.begin(), link.extra.end());
  auto sim = link.start(o);
  ASSERT_TRUE(sim);

  // Opened one after another, so the simulator meets them in this order and
  // mutes the 10th, 20th, ... of them.
  std::vector<Fd> clients;
  std::vector<bool> muted;
  for (std::size_t k = 0; k < kClients; ++k) {
    clients.push_back(link.open(sim->port()));
    ASSERT_TRUE(clients.back()) << "client " << k;
    muted.push_back((k + 1) % kMuteEvery == 0);
  }

  // Each client writes a register of its own, then reads the one the next
  // unmuted client wrote: a shared table, and what muted clients wrote was
  // never carried out.
  std::vector<Bytes> writes, write_replies, reads, read_replies;
  for (std::size_t k = 0; k < kClients; ++k) {
    const auto reg = static_cast<std::uint16_t>(kBase + k);
    writes.push_back(link.frame(static_cast<std::uint16_t>(k), pdu_u16(6, reg, value_of(k))));
    write_replies.push_back(writes.back());  // a single-register write is echoed
    std::size_t next = (k + 1) % kClients;
    const auto next_reg = static_cast<std::uint16_t>(kBase + next);
    const std::uint16_t v = muted[next] ? next_reg : value_of(next);  // an untouched register i holds i
    reads.push_back(link.frame(static_cast<std::uint16_t>(k + 0x4000), pdu_u16(3, next_reg, 1)));
    read_replies.push_back(link.frame(static_cast<std::uint16_t>(k + 0x4000),
                                      {3, 2, static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}));
  }
  for (const auto *phase : {&writes, &reads}) {
    const auto &want = phase == &writes ? write_replies : read_replies;
    for (std::size_t from = 0; from < kClients; from += kWave) {
      const std::size_t to = std::min(kClients, from + kWave);
      const std::vector<Bytes> got = exchange(clients, from, to, *phase, want, muted);
      for (std::size_t k = from; k < to; ++k) {
        if (muted[k]) continue;
        ASSERT_EQ(hex(got[k - from]), hex(want[k])) << link.name << " client " << k;
      }
    }
  }

  // The muted clients got nothing and are still connected.
  std::this_thread::sleep_for(300ms);
  for (std::size_t k = kMuteEvery - 1; k < kClients; k += kMuteEvery) {
    std::uint8_t b = 0;
    const ssize_t n = recv(clients[k].get(), &b, 1, MSG_DONTWAIT);
    EXPECT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << link.name << " muted client " << k
                                                                     << " got " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Links, SimFarm, ::testing::ValuesIn(kLinks),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvx::test

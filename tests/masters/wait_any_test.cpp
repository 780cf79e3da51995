// WaitAny: replies collected in the order they come, a silent, dribbling
// or closing device holding up no other past its own limit, a collecting
// call after a report that never blocks, every link, bad arguments.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "farm.hpp"
#include "quorvex/quorvex.hpp"
#include "support/fault_server.hpp"
#include "support/fresh_state.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

using QuorvexNET::QuorvexMaster;
using QuorvexNET::Reason;

constexpr auto kTimeout = static_cast<std::uint8_t>(Reason::Timeout);

struct Fleet {
  std::vector<QuorvexMaster> ms;
  std::vector<QuorvexMaster *> ptrs;
  explicit Fleet(std::size_t n) : ms(n) {
    for (auto &m : ms) ptrs.push_back(&m);
  }
  std::int32_t wait(std::uint32_t timeout_ms) {
    return QuorvexMaster::WaitAny(ptrs.data(), static_cast<std::uint16_t>(ptrs.size()), timeout_ms);
  }
};

void connect_all(Fleet &f, std::uint16_t port, std::uint16_t limit_ms = 0) {
  for (auto &m : f.ms) {
    ASSERT_EQ(m.ConnectHost("127.0.0.1", port), 1);
    m.SetReplyTimeout(limit_ms);
  }
}

// What one cycle of `start`, 10 registers from every master, came to: by
// index, the result of the collecting call, its reason and when the master
// was reported (ms after the sends).
struct Collected {
  std::uint16_t result;
  std::uint8_t reason;
  std::int64_t at_ms;
  std::int64_t collect_ms;  // how long the collecting call took
};

std::map<int, Collected> cycle(Fleet &f, std::uint16_t start = 100) {
  for (auto &m : f.ms) EXPECT_EQ(m.RefreshRead(1, start, 10), 0);
  const std::int64_t t0 = mono_ms();
  std::map<int, Collected> got;
  for (int i; (i = f.wait(5000)) >= 0;) {
    const std::int64_t at = mono_ms();
    const std::uint16_t r = f.ms[static_cast<std::size_t>(i)].RefreshRead(1, start, 10);
    EXPECT_EQ(got.count(i), 0u) << "master " << i << " reported twice";
    got[i] = {r, f.ms[static_cast<std::size_t>(i)].LastReason(), at - t0, mono_ms() - at};
  }
  return got;
}

void expect_values(QuorvexMaster &m, int device, std::uint16_t start = 100) {
  for (std::uint16_t k = 0; k < 10; ++k) ASSERT_EQ(m.GetReg(start + k), Farm::value(device, start + k)) << k;
}

using WaitAny = FreshState;

// Replies come late by 300 ms, 150 ms and at once: they are collected in
// that order, not the masters'.
TEST_F(WaitAny, CollectsInTheOrderRepliesCome) {
  auto farm = Farm::start({"--late", "0:300", "--late", "1:150"});
  ASSERT_NE(farm, nullptr);
  Fleet f(3);
  connect_all(f, farm->port());
  for (auto &m : f.ms) ASSERT_EQ(m.RefreshRead(1, 100, 10), 0);
  std::vector<int> order;
  for (int i; (i = f.wait(5000)) >= 0;) {
    EXPECT_EQ(f.ms[static_cast<std::size_t>(i)].RefreshRead(1, 100, 10), 2);
    order.push_back(i);
  }
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
  for (int i = 0; i < 3; ++i) expect_values(f.ms[static_cast<std::size_t>(i)], i);
}

// Of 50 devices three never answer: the others are all in long before the
// silent ones' limit, and each silent one is reported once its own limit,
// counted from its request, has passed; its collecting call then gives
// Timeout at once and ends the read, so the loop ends.
TEST_F(WaitAny, SilentDevicesHoldNoOtherUp) {
  auto farm = Farm::start({"--silent", "7,23,41"});
  ASSERT_NE(farm, nullptr);
  Fleet f(50);
  connect_all(f, farm->port(), 700);
  const auto got = cycle(f);
  ASSERT_EQ(got.size(), 50u);
  for (const auto &[i, c] : got) {
    SCOPED_TRACE(i);
    EXPECT_LT(c.collect_ms, 50) << "a collecting call after a report never waits";
    if (i == 7 || i == 23 || i == 41) {
      EXPECT_EQ(c.result, 1);
      EXPECT_EQ(c.reason, kTimeout);
      EXPECT_GE(c.at_ms, 650);
      EXPECT_LT(c.at_ms, 1500);
      EXPECT_EQ(f.ms[static_cast<std::size_t>(i)].ReplyTimeLeft(), -1) << "the read is over";
    } else {
      EXPECT_EQ(c.result, 2);
      EXPECT_LT(c.at_ms, 400);
      expect_values(f.ms[static_cast<std::size_t>(i)], i);
    }
  }
  // The next cycle runs as the first: the silent ones' late replies cannot
  // come, and the others' stores are their own.
  const auto again = cycle(f, 200);
  EXPECT_EQ(again.size(), 50u);
  for (int i : {0, 8, 49}) expect_values(f.ms[static_cast<std::size_t>(i)], i, 200);
}

// A device that dribbles its reply a byte every 25 ms is reported only
// once the reply is whole, and it holds up nobody meanwhile.
TEST_F(WaitAny, DribbledReplyIsReportedWhenWhole) {
  auto farm = Farm::start({"--dribble", "1:25"});
  ASSERT_NE(farm, nullptr);
  Fleet f(3);
  connect_all(f, farm->port());
  const auto got = cycle(f);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_LT(got.at(0).at_ms, 300);
  EXPECT_LT(got.at(2).at_ms, 300);
  EXPECT_GE(got.at(1).at_ms, 500);  // 29 bytes a 25 ms apart
  for (const auto &[i, c] : got) {
    EXPECT_EQ(c.result, 2) << i;
    EXPECT_LT(c.collect_ms, 50) << i;
    expect_values(f.ms[static_cast<std::size_t>(i)], i);
  }
}

// A device that closes the connection after the request is reported at
// once, and its collecting call says so; the others are collected as ever.
TEST_F(WaitAny, ClosedLinkIsReportedAtOnce) {
  auto farm = Farm::start({"--close", "1"});
  ASSERT_NE(farm, nullptr);
  Fleet f(3);
  connect_all(f, farm->port());
  const auto got = cycle(f);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got.at(1).result, 1);
  EXPECT_EQ(got.at(1).reason, static_cast<std::uint8_t>(Reason::Closed));
  EXPECT_LT(got.at(1).at_ms, 500);
  EXPECT_EQ(got.at(0).result, 2);
  EXPECT_EQ(got.at(2).result, 2);
  EXPECT_EQ(f.ms[1].LinkHandle(), -1);
}

// The limit WaitAny keeps is the master's own reply limit from its request:
// ReplyTimeLeft counts it down; a short timeout of WaitAny itself gives -1.
TEST_F(WaitAny, TimeoutsAndTimeLeft) {
  auto farm = Farm::start({"--silent", "0"});
  ASSERT_NE(farm, nullptr);
  Fleet f(1);
  connect_all(f, farm->port(), 500);
  EXPECT_EQ(f.ms[0].ReplyTimeLeft(), -1);
  ASSERT_EQ(f.ms[0].RefreshRead(1, 0, 2), 0);
  const std::int32_t left = f.ms[0].ReplyTimeLeft();
  EXPECT_GT(left, 300);
  EXPECT_LE(left, 500);
  const std::int64_t t0 = mono_ms();
  EXPECT_EQ(f.wait(100), -1);
  EXPECT_GE(mono_ms() - t0, 90);
  EXPECT_EQ(f.wait(0), -1);
  EXPECT_EQ(f.wait(5000), 0);
  EXPECT_EQ(f.ms[0].ReplyTimeLeft(), 0);
  EXPECT_EQ(f.ms[0].RefreshRead(1, 0, 2), 1);
  EXPECT_EQ(f.ms[0].LastReason(), kTimeout);
  EXPECT_EQ(f.wait(0), -2);
}

// Without WaitAny the collecting call keeps its own timing: it waits its
// limit from when it is called, as on the process-wide master.
TEST_F(WaitAny, UnreportedCollectingCallKeepsItsTiming) {
  auto farm = Farm::start({"--late", "0:200"});
  ASSERT_NE(farm, nullptr);
  QuorvexMaster m;
  ASSERT_EQ(m.ConnectHost("127.0.0.1", farm->port()), 1);
  ASSERT_EQ(m.RefreshRead(1, 0, 4), 0);
  EXPECT_EQ(m.RefreshRead(1, 0, 4), 2);  // waited for the late reply
  EXPECT_EQ(m.GetReg(3), Farm::value(0, 3));
}

TEST_F(WaitAny, BadArgumentsHaveDefinedResults) {
  auto farm = Farm::start();
  ASSERT_NE(farm, nullptr);
  QuorvexMaster a, idle;
  ASSERT_EQ(a.ConnectHost("127.0.0.1", farm->port()), 1);
  QuorvexMaster *none[] = {nullptr, nullptr};
  EXPECT_EQ(QuorvexMaster::WaitAny(nullptr, 3, 0), -2);
  EXPECT_EQ(QuorvexMaster::WaitAny(none, 0, 0), -2);
  EXPECT_EQ(QuorvexMaster::WaitAny(none, 2, 100), -2);
  QuorvexMaster *quiet[] = {&idle, &a};
  EXPECT_EQ(QuorvexMaster::WaitAny(quiet, 2, 100), -2) << "nothing sent";
  // The same master twice is found at one of its places, and once
  // collected at neither.
  ASSERT_EQ(a.RefreshRead(1, 0, 2), 0);
  QuorvexMaster *twice[] = {nullptr, &a, &idle, &a};
  const std::int32_t at = QuorvexMaster::WaitAny(twice, 4, 2000);
  EXPECT_TRUE(at == 1 || at == 3) << at;
  EXPECT_EQ(a.RefreshRead(1, 0, 2), 2);
  EXPECT_EQ(QuorvexMaster::WaitAny(twice, 4, 100), -2);
}

// Masters whose replies are in are named in turn: one its caller leaves
// uncollected does not hide the others.
TEST_F(WaitAny, ReadyMastersAreNamedInTurn) {
  auto farm = Farm::start();
  ASSERT_NE(farm, nullptr);
  Fleet f(3);
  connect_all(f, farm->port());
  for (auto &m : f.ms) ASSERT_EQ(m.RefreshRead(1, 0, 2), 0);
  ASSERT_TRUE(eventually([&] {  // every reply is in
    for (auto &m : f.ms)
      if (m.ReplyTimeLeft() != 0 && (f.wait(0), m.ReplyTimeLeft() != 0)) return false;
    return true;
  }));
  std::vector<int> named;
  for (int k = 0; k < 6; ++k) named.push_back(f.wait(0));
  std::sort(named.begin(), named.begin() + 3);
  EXPECT_EQ(std::vector<int>(named.begin(), named.begin() + 3), (std::vector<int>{0, 1, 2}));
  for (auto &m : f.ms) EXPECT_EQ(m.RefreshRead(1, 0, 2), 2);
  EXPECT_EQ(f.wait(0), -2);
}

// A master of each link in one wait: TCP, RTU over TCP, UDP and a serial
// line, the last three against the simulator, with register and coil reads.
TEST_F(WaitAny, EveryLinkInOneWait) {
  auto farm = Farm::start();
  auto rtutcp = SimProcess::rtu_over_tcp();
  auto udp = SimProcess::udp();
  auto pair = PtyPair::open();
  ASSERT_TRUE(farm && rtutcp && udp && pair);
  auto line = SimProcess::rtu(pair->b(), 115200);
  ASSERT_NE(line, nullptr);
  Fleet f(4);
  ASSERT_EQ(f.ms[0].ConnectHost("127.0.0.1", farm->port()), 1);
  ASSERT_EQ(f.ms[1].ConnectRtuOverTcp("127.0.0.1", rtutcp->port()), 1);
  ASSERT_EQ(f.ms[2].ConnectUDP("127.0.0.1", udp->port()), 1);
  ASSERT_EQ(f.ms[3].ConnectPortPath(pair->a().c_str(), 115200), 1);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(f.ms[0].RefreshRead(1, 100, 10), 0);
    ASSERT_EQ(f.ms[1].RefreshRead(1, 100, 10), 0);
    ASSERT_EQ(f.ms[2].RefreshCoils(1, 30, 12), 0);
    ASSERT_EQ(f.ms[3].RefreshRead(1, 200, 5), 0);
    int stored = 0;
    for (int i; (i = f.wait(3000)) >= 0;) {
      QuorvexMaster &m = f.ms[static_cast<std::size_t>(i)];
      const std::uint16_t r = i == 2 ? m.RefreshCoils(1, 30, 12) : i == 3 ? m.RefreshRead(1, 200, 5) : m.RefreshRead(1, 100, 10);
      EXPECT_EQ(r, 2) << "master " << i << ": " << QuorvexMaster::ReasonText(m.LastReason());
      stored += r == 2;
    }
    EXPECT_EQ(stored, 4);
  }
  expect_values(f.ms[0], 0);
  for (std::uint16_t k = 0; k < 10; ++k) EXPECT_EQ(f.ms[1].GetReg(100 + k), 100 + k);  // the simulator's holding i is i
  for (std::uint16_t k = 0; k < 12; ++k) EXPECT_EQ(f.ms[2].GetCoil(30 + k), (30 + k) % 3 == 0 ? 1 : 0);
  for (std::uint16_t k = 0; k < 5; ++k) EXPECT_EQ(f.ms[3].GetReg(200 + k), 200 + k);
}

// A caller with an event loop of its own waits on LinkHandle and asks
// WaitAny, without a wait, whether the reply is whole.
TEST_F(WaitAny, OwnEventLoopWaitsOnTheLinkHandle) {
  auto farm = Farm::start({"--dribble", "0:10"});
  ASSERT_NE(farm, nullptr);
  QuorvexMaster m;
  ASSERT_EQ(m.ConnectHost("127.0.0.1", farm->port()), 1);
  ASSERT_GE(m.LinkHandle(), 0);
  ASSERT_EQ(m.RefreshRead(1, 0, 4), 0);
  QuorvexMaster *one[] = {&m};
  int wakes = 0;
  const std::int64_t end = mono_ms() + 5000;
  while (QuorvexMaster::WaitAny(one, 1, 0) != 0 && mono_ms() < end) {
    pollfd p{static_cast<int>(m.LinkHandle()), POLLIN, 0};
    ASSERT_GE(::poll(&p, 1, m.ReplyTimeLeft()), 0);
    ++wakes;
  }
  EXPECT_GT(wakes, 2) << "the reply came a byte at a time";
  EXPECT_EQ(m.RefreshRead(1, 0, 4), 2);
  EXPECT_EQ(m.GetReg(3), Farm::value(0, 3));
}

}  // namespace
}  // namespace qvx::test

// Masters on threads of their own at once: nothing is shared between them,
// nor with the process-wide master, so each thread's reads store its own
// device's values (and ThreadSanitizer, where it runs, finds no race).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "farm.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::test {
namespace {

constexpr int kThreads = 8;
constexpr int kPolls = 200;

// Connects, polls `kPolls` times through `m` and checks every value; the
// device's index is the order of its connection, which the caller fixes.
template <class M>
int run(M &m, int device, std::uint16_t port) {
  (void)port;
  int bad = 0;
  std::uint32_t frames = 0;
  m.SetTrace([](void *u, std::uint8_t, const std::uint8_t *, std::uint16_t) { ++*static_cast<std::uint32_t *>(u); },
             &frames);
  for (int i = 0; i < kPolls; ++i) {
    const auto start = static_cast<std::uint16_t>(10 * (i % 50));
    if (m.RefreshRead(1, start, 10) != 0 || m.RefreshRead(1, start, 10) != 2) {
      ++bad;
      continue;
    }
    for (std::uint16_t k = 0; k < 10; ++k) bad += m.GetReg(start + k) != Farm::value(device, start + k);
    m.SetULong(60000, static_cast<std::uint32_t>(device));
    bad += m.GetULong(60000) != static_cast<std::uint32_t>(device);
  }
  QuorvexCounters c{};
  m.GetCounters(&c);
  bad += c.Requests != kPolls || c.Replies != kPolls || frames != 2 * kPolls;
  m.SetTrace(nullptr, nullptr);
  return bad;
}

TEST(MasterThreads, EightAtOnceShareNothing) {
  auto farm = Farm::start();
  ASSERT_NE(farm, nullptr);
  // Connected in order on this thread, so device i is connection i: the
  // process-wide master first, then one master of its own per thread.
  QuorvexNET::Quorvex shared;
  ASSERT_EQ(shared.ConnectIP("127.0.0.1", farm->port()), 1);
  std::vector<QuorvexNET::QuorvexMaster> ms(kThreads - 1);
  for (auto &m : ms) ASSERT_EQ(m.ConnectIP("127.0.0.1", farm->port()), 1);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] { bad += run(shared, 0, farm->port()); });
  for (int t = 1; t < kThreads; ++t)
    threads.emplace_back([&, t] { bad += run(ms[static_cast<std::size_t>(t - 1)], t, farm->port()); });
  for (auto &t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  shared.Disconnect();
}

}  // namespace
}  // namespace qvx::test

// Masters of their own: each keeps its own device, image, settings,
// counters and trace, beside the process-wide one and beside each other;
// move and destruction leave no link behind; a master without memory
// refuses everything.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "farm.hpp"
#include "quorvex/quorvex.h"
#include "quorvex/quorvex.hpp"
#include "support/fault_server.hpp"
#include "support/fresh_state.hpp"

namespace qvx::test {
namespace {

using QuorvexNET::QuorvexMaster;
using QuorvexNET::Reason;

constexpr auto kOk = static_cast<std::uint8_t>(Reason::Ok);

std::uint16_t poll(QuorvexMaster &m, std::uint16_t start, std::uint16_t count) {
  if (m.RefreshRead(1, start, count) != 0) return 0xFFFF;
  return m.RefreshRead(1, start, count);
}

using Masters = FreshState;

// Four masters on four devices read the same addresses: each image holds its
// own device's values, and the process-wide master's image is untouched.
TEST_F(Masters, EachHoldsItsOwnDevice) {
  auto farm = Farm::start();
  ASSERT_NE(farm, nullptr);
  std::vector<QuorvexMaster> ms(4);
  for (auto &m : ms) ASSERT_EQ(m.ConnectHost("127.0.0.1", farm->port()), 1);
  for (auto &m : ms) ASSERT_EQ(poll(m, 100, 10), 2);
  for (int i = 0; i < 4; ++i)
    for (std::uint16_t k = 0; k < 10; ++k) EXPECT_EQ(ms[i].GetReg(100 + k), Farm::value(i, 100 + k)) << i << " " << k;
  QuorvexNET::Quorvex shared;
  for (std::uint16_t k = 0; k < 10; ++k) EXPECT_EQ(shared.GetReg(100 + k), 0);
  EXPECT_EQ(shared.LinkHandle(), -1);
  for (auto &m : ms) EXPECT_GE(m.LinkHandle(), 0);
}

// Word order, reply limit, quick writes, counters and trace belong to the
// master they are set on.
TEST_F(Masters, SettingsCountersAndTraceAreEachMastersOwn) {
  auto farm = Farm::start({"--silent", "1"});
  ASSERT_NE(farm, nullptr);
  QuorvexMaster a, b;
  ASSERT_EQ(a.ConnectHost("127.0.0.1", farm->port()), 1);
  ASSERT_EQ(b.ConnectHost("127.0.0.1", farm->port()), 1);  // silent
  b.TransTwoRegs(0);
  a.SetULong(0, 0x12345678);
  b.SetULong(0, 0x12345678);
  EXPECT_EQ(a.GetULong(0), 0x12345678u);
  EXPECT_EQ(b.GetULong(0), 0x12345678u);
  EXPECT_EQ(a.GetReg(0), 0x1234);
  EXPECT_EQ(b.GetReg(0), 0x5678);

  int frames_a = 0;
  a.SetTrace([](void *user, std::uint8_t, const std::uint8_t *, std::uint16_t) { ++*static_cast<int *>(user); },
             &frames_a);
  b.SetReplyTimeout(200);
  ASSERT_EQ(poll(a, 0, 2), 2);
  const std::int64_t t0 = mono_ms();
  EXPECT_EQ(poll(b, 0, 2), 1);
  EXPECT_LT(mono_ms() - t0, 1500) << "b's own limit";
  EXPECT_EQ(b.LastReason(), static_cast<std::uint8_t>(Reason::Timeout));
  EXPECT_EQ(a.LastReason(), kOk);
  EXPECT_EQ(frames_a, 2);
  QuorvexCounters ca{}, cb{};
  a.GetCounters(&ca);
  b.GetCounters(&cb);
  EXPECT_EQ(ca.Requests, 1u);
  EXPECT_EQ(ca.Replies, 1u);
  EXPECT_EQ(ca.Timeouts, 0u);
  EXPECT_EQ(cb.Requests, 1u);
  EXPECT_EQ(cb.Timeouts, 1u);
}

// A moved-from master has no link; the one moved to keeps it. Assigning
// over a connected master, and destroying one, disconnect it.
TEST_F(Masters, MoveAndDestructionLeaveNoLinkBehind) {
  std::atomic<bool> closed[2] = {false, false};
  const auto serve = [](std::atomic<bool> &flag) {
    return [&flag](ServerConn &c) {
      for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame()) c.send(normal_reply(f));
      flag = c.peer_closed(1000);
    };
  };
  FaultServer first(serve(closed[0])), second(serve(closed[1]));
  QuorvexMaster a;
  ASSERT_EQ(a.ConnectIP("127.0.0.1", first.port()), 1);
  QuorvexMaster b(std::move(a));
  EXPECT_EQ(a.LinkHandle(), -1);
  EXPECT_EQ(a.RefreshRead(1, 0, 2), 1);
  EXPECT_EQ(a.WriteReg(1, 0, 1), 0);
  EXPECT_EQ(a.GetReg(0), 0);
  ASSERT_EQ(poll(b, 0, 2), 2);
  EXPECT_EQ(b.GetReg(1), 1);

  QuorvexMaster c;
  ASSERT_EQ(c.ConnectIP("127.0.0.1", second.port()), 1);
  c = std::move(b);  // c's own connection goes
  EXPECT_TRUE(eventually([&] { return closed[1].load(); }));
  EXPECT_FALSE(closed[0]);
  ASSERT_EQ(poll(c, 4, 2), 2);
  {
    QuorvexMaster d(std::move(c));
  }
  EXPECT_TRUE(eventually([&] { return closed[0].load(); }));
}

// With no memory to be had, the master refuses every operation: results 0
// or 1, getters 0, LastReason Refused. Run in a child process whose address
// space is held to what it uses already.
TEST_F(Masters, WithoutMemoryEveryOperationIsRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own mappings need the address space this test takes away";
#else
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long vm_kb = 0;
    while (std::getline(status, line))
      if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stoul(line.substr(7));
    const rlimit rl{(vm_kb + 64) * 1024, (vm_kb + 64) * 1024};
    if (vm_kb == 0 || ::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(3);
    QuorvexMaster m;
    const auto refused = static_cast<std::uint8_t>(Reason::Refused);
    bool ok = m.LastReason() == refused && m.ConnectHost("127.0.0.1", 1) == 0 && m.RefreshRead(1, 0, 2) == 1 &&
              m.RefreshCoils(1, 0, 2) == 1 && m.WriteReg(1, 0, 1) == 0 && m.GetReg(0) == 0 && m.GetFloat(0) == 0.0f &&
              m.LinkHandle() == -1 && m.ReplyTimeLeft() == -1 && m.LastReason() == refused;
    char id[4] = {'x', 'x', 'x', 0};
    ok = ok && m.ReadDeviceId(1, id, sizeof id) == 0 && id[0] == '\0';
    QuorvexCounters c{7, 7, 7, 7, 7, 7};
    m.GetCounters(&c);
    ok = ok && c.Requests == 0 && c.Stale == 0;
    m.SetReg(0, 5);
    ok = ok && m.GetReg(0) == 0;
    QuorvexMaster *list[] = {&m};
    ok = ok && QuorvexMaster::WaitAny(list, 1, 0) == -2;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the child could not limit its address space";
#endif
}

// The C interface: a master of its own per handle, the same results; a null
// handle gives 0 or 1 and does nothing.
TEST_F(Masters, TheCInterfaceHasThemToo) {
  auto farm = Farm::start();
  ASSERT_NE(farm, nullptr);
  qvx_master *a = qvx_master_new();
  qvx_master *b = qvx_master_new();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(qvx_master_ConnectHost(a, "127.0.0.1", farm->port()), 1);
  ASSERT_EQ(qvx_master_ConnectHost(b, "127.0.0.1", farm->port()), 1);
  qvx_master *both[] = {a, nullptr, b};
  EXPECT_EQ(qvx_master_RefreshRead(a, 1, 10, 2), 0);
  EXPECT_EQ(qvx_master_RefreshRead(b, 1, 10, 2), 0);
  std::vector<int> got;
  for (int i; (i = qvx_master_WaitAny(both, 3, 2000)) >= 0;) {
    EXPECT_EQ(qvx_master_RefreshRead(both[i], 1, 10, 2), 2);
    got.push_back(i);
  }
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(qvx_master_GetReg(a, 10), Farm::value(0, 10));
  EXPECT_EQ(qvx_master_GetReg(b, 10), Farm::value(1, 10));
  EXPECT_EQ(qvx_GetReg(10), 0);  // the process-wide master is apart

  EXPECT_EQ(qvx_master_ConnectHost(nullptr, "127.0.0.1", farm->port()), 0);
  EXPECT_EQ(qvx_master_RefreshRead(nullptr, 1, 0, 2), 1);
  EXPECT_EQ(qvx_master_LastReason(nullptr), static_cast<std::uint8_t>(Reason::Refused));
  EXPECT_EQ(qvx_master_GetReg(nullptr, 0), 0);
  qvx_master_SetReg(nullptr, 0, 1);
  qvx_master_SetQuickWrites(nullptr, 1);
  EXPECT_EQ(qvx_master_WaitAny(nullptr, 3, 0), -2);
  EXPECT_STREQ(qvx_master_ReasonText(nullptr, 3), "no reply in time");
  qvx_master_free(a);
  qvx_master_free(b);
  qvx_master_free(nullptr);
}

}  // namespace
}  // namespace qvx::test

// No library call allocates: connect, both calls of a read, every typed
// write, and the failure paths (exception, stale reply, time-out, refusal),
// with the frame trace off and on, with writes paced and quick.
#include <functional>
#include <string>
#include <tuple>

#include "alloc_counter.hpp"
#include "tcp_fixture.hpp"

namespace qvx::test {
namespace {

using AllocTest = TcpTest;

// A trace that allocates nothing itself, so the count is the library's.
std::size_t g_traced = 0;
void count_frame(void *, std::uint8_t, const std::uint8_t *, std::uint16_t count) { g_traced += count; }

class AllocEachWay : public TcpTest, public testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_F(AllocTest, CountingAllocatorSeesAnAllocation) {
  EXPECT_EQ(allocations_in([] {
              int *volatile p = new int(1);  // volatile: the pair cannot be elided
              delete p;
            }),
            1u);
}

TEST_P(AllocEachWay, NoCallAllocates) {
  const auto [trace, quick] = GetParam();
  g_traced = 0;
  if (trace) q.SetTrace(count_frame, nullptr);
  q.SetQuickWrites(quick);
  // Request 3 gets an exception, request 5 a stale reply before its own,
  // request 7 no reply at all; the rest normal replies.
  FaultServer server([](ServerConn &c) {
    int n = 0;
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame(), ++n) {
      if (n == 3) c.send(exception_reply(f, 2));
      else if (n == 5) {
        c.send(read_reply(3, std::vector<std::uint16_t>{1, 2}));
        c.send(normal_reply(f));
      } else if (n != 7) c.send(normal_reply(f));
    }
  });
  const std::uint16_t values[3] = {1, 2, 3};
  std::uint16_t r = 0;
  struct Call {
    const char *name;
    std::function<void()> call;
    std::uint16_t result;
  };
  const Call calls[] = {
      {"ConnectIP", [&] { r = q.ConnectIP("127.0.0.1", server.port()); }, 1},
      {"RefreshRead send", [&] { r = q.RefreshRead(1, 0, 100); }, 0},        // request 0
      {"RefreshRead collect", [&] { r = q.RefreshRead(1, 0, 100); }, 2},
      {"WriteReg", [&] { r = q.WriteReg(1, 0, 1); }, 2},                      // 1
      {"WriteRegs", [&] { r = q.WriteRegs(1, 0, 3, values); }, 2},            // 2
      {"UpdateRegs (exception)", [&] { r = q.UpdateRegs(1, 0, 3); }, 1},      // 3
      {"WriteULong", [&] { r = q.WriteULong(1, 0, 7); }, 2},                  // 4
      {"WriteFloat (stale first)", [&] { r = q.WriteFloat(1, 0, 1.5f); }, 2}, // 5
      {"WriteDouble", [&] { r = q.WriteDouble(1, 0, 2.5); }, 2},              // 6
      {"WriteBit (time-out)", [&] { r = q.WriteBit(1, 0, 3, 1); }, 1},        // 7
      {"WriteMaskReg", [&] { r = q.WriteMaskReg(1, 0, 0xF, 5); }, 2},
      {"refused WriteRegs", [&] { r = q.WriteRegs(1, 0, 0, values); }, 0},
      {"refused RefreshRead", [&] { r = q.RefreshRead(1, 65534, 2); }, 1},
      {"Disconnect", [&] { q.Disconnect(); r = connected() ? 0 : 1; }, 1},
      {"RefreshRead without a link", [&] { r = q.RefreshRead(1, 0, 2); }, 1},
      {"LastReason", [&] { r = q.LastReason(); }, 1},
      {"ReasonText", [&] { r = QuorvexNET::Quorvex::ReasonText(3)[0] == 'n' ? 1 : 0; }, 1},
      {"GetCounters", [&] {
         QuorvexCounters c{};
         q.GetCounters(&c);
         r = c.Requests == 9 ? 1 : 0;
       }, 1},
  };
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(allocations_in(c.call), 0u);
    EXPECT_EQ(r, c.result);  // the path meant was taken
  }
  EXPECT_EQ(g_traced != 0, trace);
  q.SetTrace(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Trace, AllocEachWay, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param) ? "on" : "off") +
                                  (std::get<1>(info.param) ? "_quick" : "_paced");
                         });

}  // namespace
}  // namespace qvx::test

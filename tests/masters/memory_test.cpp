// What a master costs: resident memory per master among a thousand that
// each polled ten registers, and no heap allocation in any operation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "farm.hpp"
#include "quorvex/quorvex.hpp"
#include "tcp/alloc_counter.hpp"

namespace qvx::test {
namespace {

using QuorvexNET::QuorvexMaster;

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A thousand masters, connected, each having polled ten registers: at most
// 12 KiB resident apiece (the state's page and the image page it used).
TEST(MasterMemory, AThousandPolledMastersTakeAtMost12KiBEach) {
  constexpr std::size_t kN = 1000;
  ASSERT_TRUE(allow_descriptors(kN + 64)) << "the system allows fewer descriptors than the test needs";
  auto farm = Farm::start();
  ASSERT_NE(farm, nullptr);
  std::vector<QuorvexMaster> ms;
  ms.reserve(kN);
  std::vector<QuorvexMaster *> ptrs(kN);
  const std::size_t before = resident_bytes();
  for (std::size_t i = 0; i < kN; ++i) {
    ms.emplace_back();
    ptrs[i] = &ms.back();
    ASSERT_EQ(ms.back().ConnectIP("127.0.0.1", farm->port()), 1) << i;
  }
  for (auto &m : ms) ASSERT_EQ(m.RefreshRead(1, 1000, 10), 0);
  std::size_t stored = 0;
  for (int i; (i = QuorvexMaster::WaitAny(ptrs.data(), kN, 5000)) >= 0;)
    stored += ptrs[static_cast<std::size_t>(i)]->RefreshRead(1, 1000, 10) == 2;
  EXPECT_EQ(stored, kN);
  const std::size_t per_master = (resident_bytes() - before) / kN;
  RecordProperty("resident_bytes_per_master", static_cast<int>(per_master));
  std::printf("resident per master: %zu bytes\n", per_master);
  EXPECT_LE(per_master, 12u * 1024u);
  EXPECT_EQ(ms[999].GetReg(1009), Farm::value(999, 1009));
}

// Past the constructor nothing allocates: connects, both calls of a read,
// WaitAny, writes, the accessors, the failures.
TEST(MasterMemory, NoOperationAllocates) {
  auto farm = Farm::start({"--silent", "1"});
  ASSERT_NE(farm, nullptr);
  std::vector<QuorvexMaster> ms(2);
  QuorvexMaster *ptrs[] = {&ms[0], &ms[1]};
  EXPECT_EQ(allocations_in([&] {
              for (auto &m : ms) {
                EXPECT_EQ(m.ConnectIP("127.0.0.1", farm->port()), 1);
                m.SetReplyTimeout(200);
              }
              for (int round = 0; round < 3; ++round) {
                for (auto &m : ms) EXPECT_EQ(m.RefreshRead(1, 0, 20), 0);
                for (int i; (i = QuorvexMaster::WaitAny(ptrs, 2, 2000)) >= 0;)
                  (void)ptrs[i]->RefreshRead(1, 0, 20);
              }
              EXPECT_EQ(ms[0].WriteReg(1, 0, 7), 1);  // the farm refuses writes
              EXPECT_NE(ms[0].GetReg(5), 0);
              ms[0].SetFloat(10, 1.5f);
              EXPECT_EQ(ms[0].GetFloat(10), 1.5f);
              EXPECT_GE(ms[1].LinkHandle(), 0);
              EXPECT_EQ(ms[1].ReplyTimeLeft(), -1);
              for (auto &m : ms) m.Disconnect();
            }),
            0u);
}

}  // namespace
}  // namespace qvx::test

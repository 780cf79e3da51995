// The whole serial link through the public class against the libmodbus
// simulator in RTU mode, on the far end of a pty pair.
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "core/master_state.hpp"
#include "core/register_image.hpp"
#include "quorvex/quorvex.hpp"
#include "support/fresh_state.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

using Q = QuorvexNET::Quorvex;

class SerialSim : public FreshState, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  void start(const SimOptions &opt = {}) {
    pair_ = PtyPair::open();
    ASSERT_NE(pair_, nullptr);
    sim_ = SimProcess::rtu(pair_->b(), GetParam(), opt);
    ASSERT_NE(sim_, nullptr);
    ASSERT_EQ(q.ConnectPortPath(pair_->a().c_str(), GetParam()), 1);
  }
  void TearDown() override {
    FreshState::TearDown();
    sim_.reset();
    pair_.reset();
  }

  // The two calls of one read; the result of the collecting call.
  std::uint16_t read(std::uint16_t start, std::uint16_t count) {
    EXPECT_EQ(q.RefreshRead(1, start, count), 0);
    return q.RefreshRead(1, start, count);
  }

  Q q;
  std::unique_ptr<PtyPair> pair_;
  std::unique_ptr<SimProcess> sim_;
};

TEST_P(SerialSim, ReadsHoldingRegisters) {
  start();
  ASSERT_EQ(read(40000, 10), 2);
  for (std::uint16_t i = 0; i < 10; ++i) EXPECT_EQ(MBRegsArea[40000 + i], 40000 + i);
  EXPECT_EQ(master.CodeMBReadCmd, 3);
  // One register is read as two.
  ASSERT_EQ(read(7, 1), 2);
  EXPECT_EQ(MBRegsArea[7], 7);
  EXPECT_EQ(MBRegsArea[8], 8);
}

struct WriteCase {
  const char *what;
  std::uint16_t start;
  std::function<std::uint16_t(Q &)> call;
  std::vector<std::uint16_t> words;  // the simulator's registers from `start` afterwards
};

TEST_P(SerialSim, EachTypedWriteReachesTheDevice) {
  start();
  static const std::uint16_t three[] = {0x0101, 0x0202, 0x0303};
  const WriteCase cases[] = {
      {"WriteReg", 200, [](Q &m) { return m.WriteReg(1, 200, 0xBEEF); }, {0xBEEF, 201}},
      {"WriteRegs", 210, [](Q &m) { return m.WriteRegs(1, 210, 3, three); }, {0x0101, 0x0202, 0x0303}},
      {"UpdateRegs", 220,
       [](Q &m) {
         m.SetReg(220, 0x7777);
         m.SetReg(221, 0x8888);
         return m.UpdateRegs(1, 220, 2);
       },
       {0x7777, 0x8888}},
      {"WriteULong", 230, [](Q &m) { return m.WriteULong(1, 230, 0x12345678); }, {0x1234, 0x5678}},
      {"WriteFloat", 240, [](Q &m) { return m.WriteFloat(1, 240, 1.5f); }, {0x3FC0, 0x0000}},
      {"WriteDouble", 250,
       [](Q &m) { return m.WriteDouble(1, 250, std::bit_cast<double>(std::uint64_t{0x1122334455667788})); },
       {0x5566, 0x7788, 0x1122, 0x3344}},
      // Bit and mask writes change the image's copy, read from the device first.
      {"WriteBit", 260, [](Q &m) { return m.WriteBit(1, 260, 3, 1); }, {0x0104 | 0x0008}},
      {"WriteMaskReg", 270, [](Q &m) { return m.WriteMaskReg(1, 270, 0x00FF, 0x00AB); }, {0x01AB}},
  };
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.what);
    const auto n = static_cast<std::uint16_t>(c.words.size());
    ASSERT_EQ(read(c.start, n), 2);
    EXPECT_EQ(c.call(q), 2);
    for (std::uint16_t i = 0; i < n; ++i) MBRegsArea[c.start + i] = 0;
    ASSERT_EQ(read(c.start, n), 2);
    for (std::uint16_t i = 0; i < n; ++i) EXPECT_EQ(MBRegsArea[c.start + i], c.words[i]) << "word " << i;
  }
}

TEST_P(SerialSim, ExceptionReplyToAWrite) {
  start();
  // Register 65535 does not exist on the device: exception 02.
  const std::uint16_t two[] = {1, 2};
  EXPECT_EQ(q.WriteRegs(1, 65534, 2, two), 1);
  EXPECT_EQ(q.WriteReg(1, 300, 5), 2);  // the line is still in step
}

// A device without holding registers: every read that fails on 3 tries 4
// next, and a read answered on 4 stays on 4.
TEST_P(SerialSim, AlternatesToInputRegistersWhenHoldingAreRefused) {
  SimOptions opt;
  opt.refuse_fc3 = true;
  start(opt);
  MBRegsArea[10] = MBRegsArea[11] = 0xEEEE;
  EXPECT_EQ(read(10, 2), 1);
  EXPECT_EQ(master.CodeMBReadCmd, 4);
  EXPECT_EQ(MBRegsArea[10], 0xEEEE);
  ASSERT_EQ(read(10, 2), 2);
  EXPECT_EQ(MBRegsArea[10], 0xFFFF - 10);
  EXPECT_EQ(MBRegsArea[11], 0xFFFF - 11);
  EXPECT_EQ(master.CodeMBReadCmd, 4);
  ASSERT_EQ(read(500, 3), 2);
  EXPECT_EQ(MBRegsArea[502], 0xFFFF - 502);
}

INSTANTIATE_TEST_SUITE_P(Rates, SerialSim, ::testing::Values(9600u, 115200u),
                         [](const auto &info) { return std::to_string(info.param); });

}  // namespace
}  // namespace qvx::test

// Round trips through the public class against quorvex-sim, with libmodbus's
// own client reading the device's registers back as an independent check.
#include <modbus.h>

#include <bit>
#include <functional>

#include "core/master_state.hpp"
#include "support/fault_server.hpp"
#include "support/fresh_state.hpp"
#include "support/sim_process.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::test {
namespace {

class SimTest : public FreshState {
 protected:
  void start(const SimOptions &opt = {}) {
    sim_ = SimProcess::tcp(opt);
    ASSERT_TRUE(sim_) << "quorvex-sim did not start";
    ASSERT_EQ(q.ConnectIP("127.0.0.1", sim_->port()), 1);
  }
  void TearDown() override {
    if (peer_) {
      modbus_close(peer_);
      modbus_free(peer_);
    }
    FreshState::TearDown();
  }
  // The device's holding registers as libmodbus reads them.
  std::vector<std::uint16_t> device(std::uint16_t start, std::uint16_t count) {
    if (!peer_) {
      peer_ = modbus_new_tcp("127.0.0.1", sim_->port());
      if (!peer_ || modbus_connect(peer_) != 0) {
        ADD_FAILURE() << "libmodbus could not connect";
        return {};
      }
    }
    std::vector<std::uint16_t> v(count);
    if (modbus_read_registers(peer_, start, count, v.data()) != count) {
      ADD_FAILURE() << "libmodbus read failed";
      return {};
    }
    return v;
  }
  // One whole read through the public class.
  std::uint16_t read(std::uint16_t start, std::uint16_t count) {
    const std::uint16_t sent = q.RefreshRead(1, start, count);
    if (sent != 0) return 100 + sent;
    return q.RefreshRead(1, start, count);
  }

  QuorvexNET::Quorvex q;
  std::unique_ptr<SimProcess> sim_;
  modbus_t *peer_ = nullptr;
};

TEST_F(SimTest, TwoCallReadStoresTheDeviceRegisters) {
  start();
  EXPECT_EQ(read(0, 10), 2);
  for (std::uint16_t i = 0; i < 10; ++i) EXPECT_EQ(q.GetReg(i), i);
  EXPECT_EQ(read(40000, 125), 2);  // the most a libmodbus server sends at once
  for (std::uint16_t i = 0; i < 125; ++i) EXPECT_EQ(q.GetReg(static_cast<std::uint16_t>(40000 + i)), 40000 + i);
  EXPECT_EQ(read(300, 1), 2);  // one register is read as two
  EXPECT_EQ(q.GetReg(300), 300);
  EXPECT_EQ(q.GetReg(301), 301);
  EXPECT_EQ(master.CodeMBReadCmd, 3);
}

TEST_F(SimTest, RefusedHoldingReadAlternatesToInputRegisters) {
  SimOptions opt;
  opt.refuse_fc3 = true;
  start(opt);
  EXPECT_EQ(q.RefreshRead(1, 20, 4), 0);
  std::uint16_t r = 9;
  const auto t0 = mono_ms();
  r = q.RefreshRead(1, 20, 4);
  EXPECT_LT(mono_ms() - t0, 1000);  // the exception reply is taken at once
  EXPECT_EQ(r, 1);
  EXPECT_EQ(master.CodeMBReadCmd, 4);
  EXPECT_EQ(q.GetReg(20), 0);
  for (int pass = 0; pass < 2; ++pass) {  // the code the device answered stays
    EXPECT_EQ(read(20, 4), 2);
    for (std::uint16_t i = 20; i < 24; ++i) EXPECT_EQ(q.GetReg(i), 0xFFFF - i);
    EXPECT_EQ(master.CodeMBReadCmd, 4);
  }
}

// What libmodbus refuses comes back as a failure, what we refuse never leaves.
TEST_F(SimTest, RefusalsOnBothSides) {
  start();
  std::vector<std::uint16_t> values(200, 0x7777);
  EXPECT_EQ(q.WriteRegs(1, 500, 0, values.data()), 0);
  EXPECT_EQ(q.WriteRegs(1, 500, 125, values.data()), 0);
  EXPECT_EQ(q.UpdateRegs(1, 65534, 2), 0);
  // 124 registers fill the length byte, but the 261-byte frame is one more
  // than libmodbus takes: it drops the connection, and the write gives 1.
  EXPECT_EQ(q.WriteRegs(1, 500, 124, values.data()), 1);
  EXPECT_EQ(device(500, 1), (std::vector<std::uint16_t>{500}));
  ASSERT_EQ(q.ConnectIP("127.0.0.1", sim_->port()), 1);
  EXPECT_EQ(q.WriteRegs(1, 500, 123, values.data()), 2);
  EXPECT_EQ(device(500, 123), std::vector<std::uint16_t>(123, 0x7777));
  EXPECT_EQ(device(623, 2), (std::vector<std::uint16_t>{623, 624}));

  EXPECT_EQ(q.RefreshRead(1, 65534, 2), 1);  // past the image
  EXPECT_EQ(q.RefreshRead(1, 0, 508), 1);    // reply larger than the reply area
  EXPECT_EQ(master.mbstate, 0);
  EXPECT_EQ(master.CodeMBReadCmd, 3);
  EXPECT_EQ(read(0, 126), 1);  // the device refuses the count (exception 03), not the table
  EXPECT_EQ(master.CodeMBReadCmd, 3);
  EXPECT_EQ(q.GetReg(0), 0);
}

TEST_F(SimTest, TypedWritesChangeTheDeviceRegistersInBothWordOrders) {
  start();
  const double dval = std::bit_cast<double>(std::uint64_t{0x0123456789ABCDEF});
  struct Case {
    const char *name;
    std::uint16_t reg, count;
    std::function<std::uint16_t(QuorvexNET::Quorvex &, std::uint16_t reg)> write;
    std::vector<std::uint16_t> high_first, low_first;  // device registers afterwards
  };
  const Case cases[] = {
      {"WriteReg", 0, 1, [](auto &q, auto reg) { return q.WriteReg(1, reg, 0x1234); }, {0x1234}, {0x1234}},
      {"WriteRegs", 2, 3,
       [](auto &q, auto reg) {
         const std::uint16_t v[] = {0x0102, 0x0304, 0xA0B0};
         return q.WriteRegs(1, reg, 3, v);
       },
       {0x0102, 0x0304, 0xA0B0}, {0x0102, 0x0304, 0xA0B0}},
      {"WriteRegs of one", 6, 1,
       [](auto &q, auto reg) {
         const std::uint16_t v = 0xFEED;
         return q.WriteRegs(1, reg, 1, &v);
       },
       {0xFEED}, {0xFEED}},
      {"UpdateRegs", 8, 3,
       [](auto &q, auto reg) {
         for (std::uint16_t i = 0; i < 3; ++i) q.SetReg(static_cast<std::uint16_t>(reg + i), 0x5A00 + i);
         return q.UpdateRegs(1, reg, 3);
       },
       {0x5A00, 0x5A01, 0x5A02}, {0x5A00, 0x5A01, 0x5A02}},
      {"WriteULong", 12, 2, [](auto &q, auto reg) { return q.WriteULong(1, reg, 0x12345678); },
       {0x1234, 0x5678}, {0x5678, 0x1234}},
      {"WriteFloat", 16, 2, [](auto &q, auto reg) { return q.WriteFloat(1, reg, 1.0f); },
       {0x3F80, 0x0000}, {0x0000, 0x3F80}},
      {"WriteDouble", 20, 4, [&](auto &q, auto reg) { return q.WriteDouble(1, reg, dval); },
       {0x89AB, 0xCDEF, 0x0123, 0x4567}, {0xCDEF, 0x89AB, 0x4567, 0x0123}},
      {"WriteBit", 26, 1,
       [](auto &q, auto reg) {
         q.SetReg(reg, 0x00FF);
         return q.WriteBit(1, reg, 8, 1);
       },
       {0x01FF}, {0x01FF}},
      {"WriteMaskReg", 28, 1,
       [](auto &q, auto reg) {
         q.SetReg(reg, 0xABCD);
         return q.WriteMaskReg(1, reg, 0x00F0, 0x1234);
       },
       {0xAB3D}, {0xAB3D}},
  };
  for (const std::uint16_t trans : {1, 0}) {
    q.TransTwoRegs(trans);
    const std::uint16_t base = trans ? 2000 : 3000;  // untouched device registers hold their address
    for (const Case &k : cases) {
      SCOPED_TRACE(testing::Message() << k.name << ", word order " << trans);
      const auto reg = static_cast<std::uint16_t>(base + k.reg);
      EXPECT_EQ(device(reg, k.count), [&] {
        std::vector<std::uint16_t> v(k.count);
        for (std::uint16_t i = 0; i < k.count; ++i) v[i] = static_cast<std::uint16_t>(reg + i);
        return v;
      }());
      EXPECT_EQ(k.write(q, reg), 2);
      EXPECT_EQ(device(reg, k.count), trans ? k.high_first : k.low_first);
    }
    // Read back through the master: the values come out as they went in.
    EXPECT_EQ(read(base, 32), 2);
    EXPECT_EQ(q.GetULong(static_cast<std::uint16_t>(base + 12)), 0x12345678u);
    EXPECT_EQ(q.GetFloat(static_cast<std::uint16_t>(base + 16)), 1.0f);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(q.GetDouble(static_cast<std::uint16_t>(base + 20))),
              std::uint64_t{0x0123456789ABCDEF});
  }
}

// Writes between reads, and a write between the two calls of a read, on a
// real server: every reply still reaches its own request.
TEST_F(SimTest, WritesAndReadsInterleaved) {
  start();
  for (std::uint16_t i = 0; i < 5; ++i) {
    EXPECT_EQ(q.WriteReg(1, 700, static_cast<std::uint16_t>(0x100 + i)), 2);
    EXPECT_EQ(read(700, 2), 2);
    EXPECT_EQ(q.GetReg(700), 0x100 + i);
    EXPECT_EQ(q.GetReg(701), 701);
  }
  EXPECT_EQ(q.RefreshRead(1, 710, 2), 0);
  EXPECT_EQ(q.WriteReg(1, 711, 0x4242), 2);
  EXPECT_EQ(device(710, 2), (std::vector<std::uint16_t>{710, 0x4242}));
}

}  // namespace
}  // namespace qvx::test

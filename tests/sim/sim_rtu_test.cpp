// quorvex-sim over RTU on a socat pty pair, seen through libmodbus's client.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "modbus_client.hpp"
#include "support/child_process.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

namespace fs = std::filesystem;

// Given to the simulator and to the client, which have to agree on it.
constexpr int kBaud = 19200;

// Tests call start() themselves instead of relying on SetUp, so that each can choose the
// simulator's options before the process is launched.
class SimRtu : public ::testing::Test {
 protected:
  void start(const SimOptions &opt = {}) {
    char tmpl[] = "/tmp/quorvex-sim-rtu-XXXXXX";
    // mkdtemp writes the final name over the X's, so tmpl must be a writable array. The fresh
    // directory keeps the link names of parallel runs apart.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const std::string a = dir_ / "a", b = dir_ / "b";
    socat_ = ChildProcess::spawn({"socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b}, false);
    ASSERT_TRUE(socat_) << "socat did not start";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // socat makes the links some time after it is spawned, and the simulator and the client both
    // need them as device paths. The loop also ends at the deadline, which is why both links are
    // checked again after it.
    while (!(fs::exists(a) && fs::exists(b)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(a) && fs::exists(b)) << "socat made no pty links";
    sim_ = SimProcess::rtu(a, kBaud, opt);
    ASSERT_TRUE(sim_);
    client_ = rtu_client(b, kBaud, 1);
    ASSERT_TRUE(client_);
  }
  void TearDown() override {
    client_.reset();
    sim_.reset();  // before socat, so the simulator never sees a hang-up
    socat_.reset();
    // dir_ stays empty when start() did not get as far as making the directory.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path dir_;
  std::unique_ptr<ChildProcess> socat_;
  std::unique_ptr<SimProcess> sim_;
  ModbusClient client_;
};

TEST_F(SimRtu, ReadsAndWritesRegisters) {
  start();
  modbus_t *c = client_.get();
  std::uint16_t got[10];
  ASSERT_EQ(modbus_read_registers(c, 40000, 10, got), 10) << modbus_strerror(errno);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], 40000 + i);
  ASSERT_EQ(modbus_read_input_registers(c, 5, 2, got), 2);
  // Input registers count down from 0xFFFF as the address goes up, so 5 holds 65530 and 6 holds
  // 65529. A reply taken from the holding table would give 5 and 6.
  EXPECT_EQ(got[0], 0xFFFF - 5);
  EXPECT_EQ(got[1], 0xFFFF - 6);
  ASSERT_EQ(modbus_write_register(c, 42, 0x4242), 1);
  ASSERT_EQ(modbus_read_registers(c, 42, 1, got), 1);
  EXPECT_EQ(got[0], 0x4242);
}

TEST_F(SimRtu, ServesBitsMaskWriteAndReadWrite) {
  start();
  modbus_t *c = client_.get();
  std::uint8_t bits[9];
  ASSERT_EQ(modbus_read_bits(c, 0, 9, bits), 9) << modbus_strerror(errno);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(bits[i], i % 3 == 0) << "coil " << i;
  // Coil 1 is off at load, since 1 is no multiple of 3, so reading back a 1 shows that the write
  // took effect.
  ASSERT_EQ(modbus_write_bit(c, 1, 1), 1);
  ASSERT_EQ(modbus_read_bits(c, 1, 1, bits), 1);
  EXPECT_EQ(bits[0], 1);
  ASSERT_EQ(modbus_read_input_bits(c, 7, 2, bits), 2);
  // Discrete inputs start as the lowest bit of their address: 7 is on, 8 is off.
  EXPECT_EQ(bits[0], 1);
  EXPECT_EQ(bits[1], 0);
  ASSERT_EQ(modbus_mask_write_register(c, 80, 0x000F, 0x1200), 1);
  std::uint16_t r[2];
  const std::uint16_t w = 0x7777;
  // Writes 81, then reads 80 and 81 in the same exchange, so one reply checks both the mask write
  // and this write. For 80, which is 0x0050, the AND mask keeps the low four bits, all zero, and
  // the OR mask adds 0x1200.
  ASSERT_EQ(modbus_write_and_read_registers(c, 81, 1, &w, 80, 2, r), 2);
  EXPECT_EQ(r[0], (80 & 0x000F) | 0x1200);
  EXPECT_EQ(r[1], 0x7777);
}

TEST_F(SimRtu, FramesForOtherUnitsDoNotCostTheNextRequest) {
  start();
  modbus_t *c = client_.get();
  // A request for another unit is never answered; the own unit's request
  // right after it must be, also after two foreign frames in a row.
  const int units[] = {2, 1, 7, 2, 1, 1};
  std::uint16_t v = 0;
  for (int unit : units) {
    SCOPED_TRACE(testing::Message() << "unit " << unit);
    // Changes the unit the client puts in its next request; the simulator itself keeps answering
    // as unit 1.
    modbus_set_slave(c, unit);
    if (unit == 1) {
      modbus_set_response_timeout(c, 2, 0);
      ASSERT_EQ(modbus_read_registers(c, 21, 1, &v), 1) << modbus_strerror(errno);
      EXPECT_EQ(v, 21);
    } else {
      // Silence is the expected result here, so 0.2 s is enough and keeps the test short. The own
      // unit gets 2 s, so that a slow machine does not look like a lost request.
      modbus_set_response_timeout(c, 0, 200000);
      EXPECT_EQ(modbus_read_registers(c, 21, 1, &v), -1);
      EXPECT_EQ(errno, ETIMEDOUT);
    }
  }
}

TEST_F(SimRtu, RefuseFc3AnswersFc3WithExceptionAndServesFc4) {
  SimOptions opt;
  opt.refuse_fc3 = true;
  start(opt);
  std::uint16_t got[3];
  EXPECT_EQ(modbus_read_registers(client_.get(), 0, 3, got), -1);
  // EMBXILFUN is libmodbus's errno for exception 1, illegal function. Getting it instead of
  // ETIMEDOUT shows that the request was answered and not dropped.
  EXPECT_EQ(errno, EMBXILFUN);
  ASSERT_EQ(modbus_read_input_registers(client_.get(), 0, 3, got), 3);
  EXPECT_EQ(got[2], 0xFFFF - 2);
}

}  // namespace
}  // namespace qvx::test

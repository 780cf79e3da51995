// RTU over TCP (--rtutcp) seen through libmodbus's RTU client, which reaches
// it through socat joining a pty to the TCP stream, as a serial-to-Ethernet
// converter in transparent mode would.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "modbus_client.hpp"
#include "raw_peer.hpp"
#include "support/child_process.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A request goes from the libmodbus client into the pty, through socat and over one TCP connection
// to the simulator; the reply takes the same way back. Tests can open further TCP connections
// beside socat's.
class SimRtuOverTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = SimProcess::rtu_over_tcp();
    ASSERT_TRUE(sim_);
    char tmpl[] = "/tmp/quorvex-sim-rtutcp-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const std::string pty = dir_ / "pty";
    // The simulator must already be running, because its port is part of socat's command line.
    socat_ = ChildProcess::spawn(
        {"socat", "pty,raw,echo=0,link=" + pty, "tcp:127.0.0.1:" + std::to_string(sim_->port())}, false);
    ASSERT_TRUE(socat_);
    // The link appears a little after socat starts, and the client needs it as its device path.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!fs::exists(pty) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    client_ = rtu_client(pty, 19200, 1);
    ASSERT_TRUE(client_);
  }
  void TearDown() override {
    // Taken down from the client towards the simulator, so that each part goes before the one it
    // talks to.
    client_.reset();
    socat_.reset();
    sim_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::unique_ptr<SimProcess> sim_;
  fs::path dir_;
  std::unique_ptr<ChildProcess> socat_;
  ModbusClient client_;
};

TEST_F(SimRtuOverTcp, ServesEveryTableToLibmodbusRtuClient) {
  modbus_t *c = client_.get();
  std::uint16_t r[4];
  ASSERT_EQ(modbus_read_registers(c, 40000, 3, r), 3) << modbus_strerror(errno);
  EXPECT_EQ(r[2], 40002);
  ASSERT_EQ(modbus_read_input_registers(c, 9, 1, r), 1);
  EXPECT_EQ(r[0], 0xFFFF - 9);
  ASSERT_EQ(modbus_write_register(c, 42, 0x4242), 1);
  ASSERT_EQ(modbus_mask_write_register(c, 42, 0xFF00, 0x0011), 1);
  const std::uint16_t w[] = {7, 8};
  // Writes 43 and 44 and reads 42 to 44. The first value is the result of the mask write: 0x4242
  // AND 0xFF00 leaves 0x4200, and the OR mask brings it to 0x4211.
  ASSERT_EQ(modbus_write_and_read_registers(c, 43, 2, w, 42, 3, r), 3);
  EXPECT_EQ(r[0], 0x4211);
  EXPECT_EQ(r[1], 7);
  EXPECT_EQ(r[2], 8);

  std::uint8_t bits[10];
  // Coil 30 is on at load and 31 and 32 are off, so this pattern inverts all three and shows both
  // clearing and setting.
  const std::uint8_t on[] = {0, 1, 1};
  ASSERT_EQ(modbus_write_bits(c, 30, 3, on), 3);
  ASSERT_EQ(modbus_read_bits(c, 29, 5, bits), 5);
  const std::uint8_t want[] = {0, 0, 1, 1, 1};  // 29 (off) and 33 (on) as loaded, 30-32 as written
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bits[i], want[i]) << "coil " << 29 + i;
  ASSERT_EQ(modbus_read_input_bits(c, 5, 3, bits), 3);
  EXPECT_EQ(bits[0], 1);
  EXPECT_EQ(bits[1], 0);
  EXPECT_EQ(bits[2], 1);

  // The last register is 65534, so two from there reach one past the end.
  EXPECT_EQ(modbus_read_registers(c, 65534, 2, r), -1);
  EXPECT_EQ(errno, EMBXILADD);
  ASSERT_EQ(modbus_read_registers(c, 1, 1, r), 1);  // still in step
}

// Each client has its own frame in progress.
TEST_F(SimRtuOverTcp, AHalfFrameOnOneClientLeavesAnotherAlone) {
  Fd a = tcp_connect(sim_->port());
  ASSERT_TRUE(a);
  const Bytes req = rtu(1, pdu_u16(3, 5, 1));
  // The request is eight bytes long. These five end between the two bytes of the register count,
  // so the simulator cannot take them for a whole frame.
  ASSERT_TRUE(send_all(a.get(), Bytes(req.begin(), req.begin() + 5)));
  std::uint16_t v = 0;
  ASSERT_EQ(modbus_read_registers(client_.get(), 6, 1, &v), 1) << modbus_strerror(errno);
  EXPECT_EQ(v, 6);
  // The low count byte and the CRC complete the frame. The read in between has to be quick,
  // because the simulator gives up a partial frame after a long enough silence.
  ASSERT_TRUE(send_all(a.get(), Bytes(req.begin() + 5, req.end())));
  EXPECT_EQ(hex(recv_n(a.get(), 7)), hex(rtu(1, {3, 2, 0, 5})));
}

}  // namespace
}  // namespace qvx::test

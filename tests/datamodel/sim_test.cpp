// Round trips through the public class against quorvex-sim over TCP and
// over RTU on a pty pair: its coils, discrete inputs (live ones too), the
// mask write, read/write in one exchange and its device identification;
// coil writes read back by libmodbus's own client. Every operation also
// over RTU over TCP and over UDP, with a refusal's reason and code.
#include <modbus.h>

#include <chrono>
#include <thread>

#include "device.hpp"
#include "quorvex/quorvex.hpp"
#include "support/fresh_state.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

bool sim_coil(std::uint32_t n) { return n % 3 == 0; }
bool sim_input(std::uint32_t n) { return (n & 1) != 0; }
constexpr std::uint16_t kLiveInputs = 1000;  // 16 inputs: the counter's bits, lowest first
constexpr std::uint16_t kCounter = 1000;     // holding register, one up per second

class DataModelSim : public FreshState, public ::testing::WithParamInterface<Wire> {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    if (GetParam() == Wire::Rtu) {
      pty_ = PtyPair::open();
      ASSERT_NE(pty_, nullptr);
      sim_ = SimProcess::rtu(pty_->b(), 19200);
    } else {
      sim_ = SimProcess::tcp();
    }
    ASSERT_NE(sim_, nullptr);
    ASSERT_EQ(connect(), 1);
  }
  void TearDown() override {
    FreshState::TearDown();
    sim_.reset();
    pty_.reset();
  }
  std::uint16_t connect() {
    return GetParam() == Wire::Rtu ? q.ConnectPortPath(pty_->a().c_str(), 19200) : q.ConnectIP("127.0.0.1", sim_->port());
  }
  std::uint16_t bits(bool coils, std::uint16_t start, std::uint16_t count) {
    const auto once = [&] { return coils ? q.RefreshCoils(1, start, count) : q.RefreshInputs(1, start, count); };
    return once() == 0 ? once() : 100;
  }
  std::uint16_t regs(std::uint16_t start, std::uint16_t count) {
    return q.RefreshRead(1, start, count) == 0 ? q.RefreshRead(1, start, count) : 100;
  }
  // libmodbus's client on the master's side of the link, the master let go of it.
  modbus_t *readback() {
    q.Disconnect();
    modbus_t *ctx = GetParam() == Wire::Rtu ? modbus_new_rtu(pty_->a().c_str(), 19200, 'N', 8, 1)
                                            : modbus_new_tcp("127.0.0.1", sim_->port());
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 2, 0);
    if (modbus_connect(ctx) != 0) {
      modbus_free(ctx);
      return nullptr;
    }
    return ctx;
  }

  QuorvexNET::Quorvex q;
  std::unique_ptr<PtyPair> pty_;
  std::unique_ptr<SimProcess> sim_;
};

TEST_P(DataModelSim, BitReadsStoreTheSimulatorsTables) {
  struct Span {
    bool coils;
    std::uint16_t start, count;
  } spans[] = {{true, 0, 1}, {true, 1, 7}, {true, 0, 8}, {true, 5, 9}, {true, 3000, 2000}, {true, 65527, 8},
               {false, 0, 9}, {false, 7, 7}, {false, 2000, 2000}, {false, 65534, 1}};
  for (const Span &s : spans) {
    SCOPED_TRACE(testing::Message() << (s.coils ? "coils " : "inputs ") << s.start << " + " << s.count);
    ASSERT_EQ(bits(s.coils, s.start, s.count), 2);
    for (std::uint32_t n = s.start; n < std::uint32_t{s.start} + s.count; ++n) {
      const auto a = static_cast<std::uint16_t>(n);
      ASSERT_EQ(s.coils ? q.GetCoil(a) : q.GetInput(a), (s.coils ? sim_coil(n) : sim_input(n)) ? 1 : 0) << n;
    }
  }
}

// The live inputs are the counter's bits: read between two reads of the
// counter that agree, they agree with it.
TEST_P(DataModelSim, LiveInputsFollowTheCounter) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    ASSERT_EQ(regs(kCounter, 1), 2);
    const std::uint16_t before = q.GetReg(kCounter);
    if (before == 0) {  // no bit set yet: wait for the first tick
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    ASSERT_EQ(bits(false, kLiveInputs, 16), 2);
    ASSERT_EQ(regs(kCounter, 1), 2);
    if (q.GetReg(kCounter) != before) continue;  // it ticked in between
    for (std::uint16_t i = 0; i < 16; ++i) EXPECT_EQ(q.GetInput(kLiveInputs + i), (before >> i) & 1) << i;
    return;
  }
  FAIL() << "no reading of the counter that stood still and was not 0";
}

TEST_P(DataModelSim, WritesReadBackByLibmodbus) {
  const std::uint8_t pattern[] = {0b01101101, 0b1011};  // 12 coils from 500
  const std::uint16_t values[] = {0xCAFE, 0x0001};
  EXPECT_EQ(q.WriteCoil(1, 300, 0), 2);  // on at load
  EXPECT_EQ(q.WriteCoil(1, 301, 1), 2);  // off at load
  EXPECT_EQ(q.WriteCoils(1, 500, 12, pattern), 2);
  EXPECT_EQ(q.WriteMaskRegDevice(1, 600, 0x00FF, 0x1200), 2);
  EXPECT_EQ(q.ReadWriteRegs(1, 700, 3, 710, 2, values), 2);
  for (std::uint16_t i = 0; i < 3; ++i) EXPECT_EQ(q.GetReg(700 + i), 700 + i);
  ASSERT_EQ(bits(true, 298, 4), 2);
  EXPECT_EQ(q.GetCoil(300), 0);
  EXPECT_EQ(q.GetCoil(301), 1);

  modbus_t *lm = readback();
  ASSERT_NE(lm, nullptr);
  std::uint8_t got[12] = {};
  EXPECT_EQ(modbus_read_bits(lm, 300, 2, got), 2);
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 1);
  EXPECT_EQ(modbus_read_bits(lm, 500, 12, got), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], (pattern[i / 8] >> (i % 8)) & 1) << i;
  std::uint16_t r[2] = {};
  EXPECT_EQ(modbus_read_registers(lm, 600, 1, r), 1);
  EXPECT_EQ(r[0], (600 & 0x00FF) | (0x1200 & 0xFF00));
  EXPECT_EQ(modbus_read_registers(lm, 710, 2, r), 2);
  EXPECT_EQ(r[0], 0xCAFE);
  EXPECT_EQ(r[1], 0x0001);
  modbus_close(lm);
  modbus_free(lm);
}

TEST_P(DataModelSim, DeviceIdentification) {
  char buf[256];
  ASSERT_EQ(q.ReadDeviceId(1, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf), "VendorName=Quorvex\n"
                              "ProductCode=QVX-SIM\n"
                              "MajorMinorRevision=" QUORVEX_VERSION "\n"
                              "ProductName=quorvex-sim\n"
                              "ModelName=libmodbus slave\n");
}

INSTANTIATE_TEST_SUITE_P(Sim, DataModelSim, ::testing::Values(Wire::Tcp, Wire::Rtu),
                         [](const auto &i) { return std::string(wire_name(i.param)); });

class DataModelNetLinks : public FreshState, public ::testing::WithParamInterface<bool> {};

// GetParam(): UDP (true) or RTU frames over TCP (false).
TEST_P(DataModelNetLinks, EveryOperationRoundTrips) {
  const bool udp = GetParam();
  const auto sim = udp ? SimProcess::udp() : SimProcess::rtu_over_tcp();
  ASSERT_NE(sim, nullptr);
  QuorvexNET::Quorvex q;
  ASSERT_EQ(udp ? q.ConnectUDP("127.0.0.1", sim->port()) : q.ConnectRtuOverTcp("127.0.0.1", sim->port()), 1);
  const auto bits = [&](bool coils, std::uint16_t start, std::uint16_t count) {
    const auto once = [&] { return coils ? q.RefreshCoils(1, start, count) : q.RefreshInputs(1, start, count); };
    return once() == 0 ? once() : 100;
  };
  ASSERT_EQ(bits(true, 3000, 19), 2);
  for (std::uint16_t n = 3000; n < 3019; ++n) EXPECT_EQ(q.GetCoil(n), sim_coil(n) ? 1 : 0) << n;
  ASSERT_EQ(bits(false, 3001, 9), 2);
  for (std::uint16_t n = 3001; n < 3010; ++n) EXPECT_EQ(q.GetInput(n), sim_input(n) ? 1 : 0) << n;

  const std::uint8_t pattern[] = {0b10100110, 0b00000011};  // 10 coils, LSB first
  EXPECT_EQ(q.WriteCoils(1, 4000, 10, pattern), 2);
  EXPECT_EQ(q.WriteCoil(1, 4012, 1), 2);
  ASSERT_EQ(bits(true, 4000, 13), 2);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(q.GetCoil(static_cast<std::uint16_t>(4000 + i)), (pattern[i / 8] >> (i % 8)) & 1);
  EXPECT_EQ(q.GetCoil(4012), 1);

  EXPECT_EQ(q.WriteMaskRegDevice(1, 960, 0xFF0F, 0x0050), 2);
  const std::uint16_t values[] = {7, 8};
  EXPECT_EQ(q.ReadWriteRegs(1, 958, 3, 961, 2, values), 2);
  EXPECT_EQ(q.GetReg(958), 958);
  EXPECT_EQ(q.GetReg(960), (960 & 0xFF0F) | (0x0050 & ~0xFF0F));
  char id[256];
  ASSERT_EQ(q.ReadDeviceId(1, id, sizeof id), 2);
  EXPECT_EQ(std::string(id).rfind("VendorName=Quorvex\nProductCode=QVX-SIM\n", 0), 0u) << id;

  // A coil past the simulator's map: exception 02, its reason and code.
  EXPECT_EQ(q.WriteCoil(1, 65535, 1), 1);
  EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(QuorvexNET::Reason::Exception));
  EXPECT_EQ(q.LastException(), 2);
  EXPECT_EQ(bits(false, 0, 8), 2);
  q.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Sim, DataModelNetLinks, ::testing::Bool(),
                         [](const auto &i) { return std::string(i.param ? "Udp" : "RtuOverTcp"); });

}  // namespace
}  // namespace qvx::test

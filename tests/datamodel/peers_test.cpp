// Round trips through the public class against independent peers: a plain
// libmodbus slave (coil n on when n % 5 == 0, discrete input n when
// n % 7 < 3, holding register n holding 3n) and a pymodbus server, over TCP and over RTU on a pty
// pair. What the library wrote is read back by libmodbus's own client.
#include <modbus.h>

#include <functional>

#include "device.hpp"
#include "quorvex/quorvex.hpp"
#include "support/child_process.hpp"
#include "support/fresh_state.hpp"
#include "support/modbus_slave.hpp"
#include "support/pty_pair.hpp"

namespace qvx::test {
namespace {

// Each test below runs once per value of this parameter, which picks two independent things: the
// peer (libmodbus slave or pymodbus child process) and the link (TCP or RTU over a pty pair). The
// fixture starts that peer, connects the master to it and points coil, input and holding at the
// matching formulas, so one test body checks its results against either peer. Tests go through the
// master first and call readback() last, because that hands the link to libmodbus's client.
enum class Peer { LibmodbusTcp, LibmodbusRtu, PymodbusTcp, PymodbusRtu };

const char *peer_name(Peer p) {
  switch (p) {
    case Peer::LibmodbusTcp: return "LibmodbusTcp";
    case Peer::LibmodbusRtu: return "LibmodbusRtu";
    case Peer::PymodbusTcp: return "PymodbusTcp";
    default: return "PymodbusRtu";
  }
}
// GoogleTest finds this by argument lookup and prints the name in failure messages instead of the
// raw bytes of the enum.
void PrintTo(Peer p, std::ostream *os) { *os << peer_name(p); }

bool is_rtu(Peer p) { return p == Peer::LibmodbusRtu || p == Peer::PymodbusRtu; }
bool is_pymodbus(Peer p) { return p == Peer::PymodbusTcp || p == Peer::PymodbusRtu; }

// What the libmodbus slave holds: every table full (addresses 0..65534).
bool lm_coil(std::uint32_t n) { return n % 5 == 0; }
bool lm_input(std::uint32_t n) { return n % 7 < 3; }
// The cast wraps modulo 65536: n = 30000 gives 90000 - 65536 = 24464.
std::uint16_t lm_holding(std::uint32_t n) { return static_cast<std::uint16_t>(3 * n); }

// Gives null when libmodbus cannot allocate the tables. The last valid address is 65534, and there
// are no input registers.
modbus_mapping_t *full_map() {
  constexpr int kSize = 65535;
  modbus_mapping_t *map = modbus_mapping_new(kSize, kSize, kSize, 0);
  if (map == nullptr) return nullptr;
  for (int n = 0; n < kSize; ++n) {
    map->tab_bits[n] = lm_coil(n) ? 1 : 0;
    map->tab_input_bits[n] = lm_input(n) ? 1 : 0;
    map->tab_registers[n] = lm_holding(n);
  }
  return map;
}

// What the pymodbus peer holds (pymodbus_device.py).
bool py_coil(std::uint32_t n) { return n % 4 == 1; }
bool py_input(std::uint32_t n) { return n % 6 < 2; }
std::uint16_t py_holding(std::uint32_t n) { return static_cast<std::uint16_t>(n * 11); }
// The doubled backslash puts the four characters \x5C into the expected text, not a single
// backslash byte.
constexpr const char *kPyIdentity =
    "VendorName=pymodbus peer\n"
    "ProductCode=PM-3\n"
    "MajorMinorRevision=3.0.0\n"
    "VendorUrl=http://localhost/pm\n"
    "ProductName=Peer of the tests\n"
    "ModelName=model \\x5C one\n"
    "0x80=private\n";

// modbus_free does not close the connection, so the close has to come first.
struct ModbusFree {
  void operator()(modbus_t *ctx) const {
    modbus_close(ctx);
    modbus_free(ctx);
  }
};
using ModbusClient = std::unique_ptr<modbus_t, ModbusFree>;

class DataModelPeers : public FreshState, public ::testing::WithParamInterface<Peer> {
 protected:
  // The order matters: the pty pair must exist before a peer can be given its b end, and port_
  // must be set before connect() uses it.
  void SetUp() override {
    FreshState::SetUp();
    const Peer p = GetParam();
    if (is_rtu(p)) {
      pty_ = PtyPair::open();
      ASSERT_NE(pty_, nullptr);
    }
    std::uint16_t port = 0;
    if (is_pymodbus(p)) {
      std::vector<std::string> argv{"/usr/bin/python3", QUORVEX_PYMODBUS_DEVICE, is_rtu(p) ? "rtu" : "tcp", "60"};
      if (is_rtu(p)) argv.push_back(pty_->b());
      py_ = ChildProcess::spawn(argv, true);
      ASSERT_NE(py_, nullptr);
      std::string line;
      // Waiting for the first output line keeps the master from connecting before the peer is up.
      // Over TCP that line also carries the port; over RTU its text is not checked.
      ASSERT_TRUE(py_->read_line(line, std::chrono::seconds(20))) << "pymodbus did not start";
      const std::string prefix = "pymodbus: listening on 127.0.0.1:";
      if (!is_rtu(p)) {
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        port = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
      }
      py_->forward_output();
    } else {
      slave_ = is_rtu(p) ? ModbusSlave::rtu(pty_->b(), full_map()) : ModbusSlave::tcp(full_map());
      ASSERT_NE(slave_, nullptr);
      port = slave_->port();
    }
    port_ = port;
    ASSERT_EQ(connect(), 1);
  }
  // The peer goes before the pty pair whose b end it uses.
  void TearDown() override {
    FreshState::TearDown();
    slave_.reset();
    py_.reset();
    pty_.reset();
  }
  std::uint16_t connect() {
    return is_rtu(GetParam()) ? q.ConnectPortPath(pty_->a().c_str(), 19200) : q.ConnectIP("127.0.0.1", port_);
  }
  // libmodbus's client on the master's side of the link, once the master let go of it.
  ModbusClient readback() {
    // On RTU both clients use the same a end, and the libmodbus slave serves one TCP client after
    // another, so the master must let go first. No exchange through q can follow without a new
    // connect().
    q.Disconnect();
    modbus_t *ctx = is_rtu(GetParam()) ? modbus_new_rtu(pty_->a().c_str(), 19200, 'N', 8, 1)
                                       : modbus_new_tcp("127.0.0.1", port_);
    if (ctx == nullptr) return nullptr;
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 2, 0);
    // The context has no owner yet, so a failed connect must free it here.
    if (modbus_connect(ctx) != 0) {
      modbus_free(ctx);
      return nullptr;
    }
    return ModbusClient(ctx);
  }
  // These initialisers run while the fixture is constructed, when GoogleTest has already set the
  // parameter.
  bool (*coil)(std::uint32_t) = is_pymodbus(GetParam()) ? py_coil : lm_coil;
  bool (*input)(std::uint32_t) = is_pymodbus(GetParam()) ? py_input : lm_input;
  std::uint16_t (*holding)(std::uint32_t) = is_pymodbus(GetParam()) ? py_holding : lm_holding;

  // A bit read takes two calls: the first sends and returns 0, the second collects and returns 2
  // when the reply was stored. 100 marks a first call that did not return 0, so it cannot be
  // mistaken for a collecting result.
  std::uint16_t read_bits(bool coils, std::uint16_t start, std::uint16_t count) {
    const auto once = [&] { return coils ? q.RefreshCoils(1, start, count) : q.RefreshInputs(1, start, count); };
    return once() == 0 ? once() : 100;
  }

  QuorvexNET::Quorvex q;
  std::unique_ptr<PtyPair> pty_;
  std::unique_ptr<ModbusSlave> slave_;
  std::unique_ptr<ChildProcess> py_;
  std::uint16_t port_ = 0;
};

TEST_P(DataModelPeers, BitReadsStoreWhatThePeerHolds) {
  // The spans cover an unaligned start with a partly filled last byte (37 bits are 4 bytes and 5
  // bits), a single bit, the protocol's limit of 2000 bits, and the end of the libmodbus tables
  // (65527 + 8 - 1 = 65534).
  struct Span {
    std::uint16_t start, count;
  } spans[] = {{3, 37}, {0, 1}, {1000, 2000}, {65527, 8}};
  for (bool coils : {true, false}) {
    for (const Span &s : spans) {
      SCOPED_TRACE(testing::Message() << (coils ? "coils " : "inputs ") << s.start << " + " << s.count);
      ASSERT_EQ(read_bits(coils, s.start, s.count), 2);
      for (std::uint32_t n = s.start; n < std::uint32_t{s.start} + s.count; ++n) {
        const auto a = static_cast<std::uint16_t>(n);
        ASSERT_EQ(coils ? q.GetCoil(a) : q.GetInput(a), (coils ? coil : input)(n) ? 1 : 0) << n;
      }
    }
  }
}

TEST_P(DataModelPeers, WritesReadBackByLibmodbus) {
  const std::uint8_t bits[] = {0b10110011, 0b01011100, 0b00000101};  // 19 coils
  const std::uint16_t values[] = {0x0102, 0xA0B0, 0xFFFF};
  EXPECT_EQ(q.WriteCoil(1, 10, 0), 2);  // on before
  EXPECT_EQ(q.WriteCoil(1, 11, 1), 2);  // off before
  EXPECT_EQ(q.WriteCoils(1, 100, 19, bits), 2);
  EXPECT_EQ(q.WriteMaskRegDevice(1, 50, 0x00F0, 0x0A05), 2);
  // The read and written ranges do not overlap, so registers 200 to 203 must still show the peer's
  // initial values.
  EXPECT_EQ(q.ReadWriteRegs(1, 200, 4, 300, 3, values), 2);
  for (std::uint16_t i = 0; i < 4; ++i) EXPECT_EQ(q.GetReg(200 + i), holding(200 + i)) << i;
  // The library reads its own writes back too.
  ASSERT_EQ(read_bits(true, 100, 19), 2);
  // Coils are packed lowest bit first: i = 10 is bit 2 of bits[1], which is 1, so coil 110 must be
  // on.
  for (int i = 0; i < 19; ++i) EXPECT_EQ(q.GetCoil(static_cast<std::uint16_t>(100 + i)), (bits[i / 8] >> (i % 8)) & 1) << i;

  ModbusClient lm = readback();
  ASSERT_NE(lm, nullptr);
  // libmodbus unpacks coils to one byte each, hence 19 bytes and not 3.
  std::uint8_t got[19] = {};
  ASSERT_EQ(modbus_read_bits(lm.get(), 10, 2, got), 2);
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 1);
  ASSERT_EQ(modbus_read_bits(lm.get(), 100, 19, got), 19);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(got[i], (bits[i / 8] >> (i % 8)) & 1) << i;
  std::uint16_t regs[3] = {};
  ASSERT_EQ(modbus_read_registers(lm.get(), 50, 1, regs), 1);
  // The and-mask keeps bits of the old value, and the or-mask counts only where the and-mask is 0.
  // On the libmodbus slave register 50 starts at 150 (0x0096), so 0x0090 | 0x0A05 = 0x0A95.
  EXPECT_EQ(regs[0], (holding(50) & 0x00F0) | (0x0A05 & ~0x00F0));
  ASSERT_EQ(modbus_read_registers(lm.get(), 300, 3, regs), 3);
  EXPECT_EQ(std::vector<std::uint16_t>(regs, regs + 3), std::vector<std::uint16_t>(values, values + 3));
}

TEST_P(DataModelPeers, DeviceIdentificationOrItsRefusal) {
  char buf[512];
  // With no NUL in the buffer beforehand, the comparisons below depend on the call writing both
  // its text and the terminator.
  std::fill(std::begin(buf), std::end(buf), '#');
  if (is_pymodbus(GetParam())) {
    EXPECT_EQ(q.ReadDeviceId(1, buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf), kPyIdentity);
    // One byte short of the text and its NUL: nothing but an empty text.
    EXPECT_EQ(q.ReadDeviceId(1, buf, static_cast<std::uint16_t>(std::string(kPyIdentity).size())), 1);
    // The buffer still held the full text from the call before, so an empty string shows that the
    // failing call cleared it.
    EXPECT_EQ(std::string(buf), "");
  } else {
    // libmodbus does not serve function code 43: exception 01.
    EXPECT_EQ(q.ReadDeviceId(1, buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), "");
  }
  // A peer's refusal: an address past its tables.
  if (!is_pymodbus(GetParam())) {
    // 65535 is the first address beyond the slave's 65535 entries.
    EXPECT_EQ(q.WriteCoil(1, 65535, 1), 1);
  }
  // A normal read must still work after the failed calls, so they may not leave the link unusable.
  EXPECT_EQ(read_bits(false, 0, 8), 2);
}

// The generator supplies readable suffixes in place of indices; GoogleTest requires them to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Peers, DataModelPeers,
                         ::testing::Values(Peer::LibmodbusTcp, Peer::LibmodbusRtu, Peer::PymodbusTcp,
                                           Peer::PymodbusRtu),
                         [](const auto &i) { return std::string(peer_name(i.param)); });

}  // namespace
}  // namespace qvx::test

// The serial framings against peers written by others: pymodbus's ASCII and
// RTU servers on a pty pair and ASCII over TCP, a libmodbus RTU slave that
// sets its own end of the line up at 8E1 or 8N2, and the simulator's ASCII
// on a line at 7E1. Each side checks the other's frames.
#include <gtest/gtest.h>
#include <modbus.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "quorvex/quorvex.hpp"
#include "support/child_process.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

using Q = QuorvexNET::QuorvexMaster;

std::uint16_t read(Q &q, std::uint16_t start, std::uint16_t count) {
  if (q.RefreshRead(1, start, count) != 0) return 9;
  return q.RefreshRead(1, start, count);
}

// What every peer here holds: holding register i is `reg(i)`; writes are
// read back.
void round_trips(Q &q, const std::function<std::uint16_t(std::uint16_t)> &reg) {
  q.SetQuickWrites(true);
  ASSERT_EQ(read(q, 10, 10), 2) << QuorvexNET::Quorvex::ReasonText(q.LastReason());
  for (std::uint16_t i = 10; i < 20; ++i) EXPECT_EQ(q.GetReg(i), reg(i));
  const std::uint16_t vals[] = {1111, 2222, 3333};
  EXPECT_EQ(q.WriteRegs(1, 100, 3, vals), 2);
  EXPECT_EQ(q.WriteReg(1, 103, 4444), 2);
  ASSERT_EQ(read(q, 100, 4), 2);
  EXPECT_EQ(q.GetReg(100), 1111);
  EXPECT_EQ(q.GetReg(103), 4444);
  EXPECT_EQ(q.WriteCoil(1, 7, 1), 2);
  ASSERT_EQ(q.RefreshCoils(1, 6, 3), 0);
  ASSERT_EQ(q.RefreshCoils(1, 6, 3), 2);
  EXPECT_EQ(q.GetCoil(7), 1);
  const std::uint16_t w[] = {5, 6};
  EXPECT_EQ(q.ReadWriteRegs(1, 200, 2, 200, 2, w), 2);
  EXPECT_EQ(q.GetReg(201), 6);
  std::uint8_t id[64];
  std::uint16_t len = 0;
  EXPECT_EQ(q.ReportServerId(1, id, sizeof id, &len), 2);
  EXPECT_GT(len, 0);
}

std::unique_ptr<ChildProcess> pymodbus(const std::vector<std::string> &args, std::uint16_t *port) {
  std::vector<std::string> argv{"/usr/bin/python3", QUORVEX_PYMODBUS_DEVICE};
  argv.insert(argv.end(), args.begin(), args.end());
  auto py = ChildProcess::spawn(argv, true);
  if (py == nullptr) return nullptr;
  std::string line;
  if (!py->read_line(line, std::chrono::seconds(20))) return nullptr;
  const std::string prefix = "pymodbus: listening on 127.0.0.1:";
  if (port != nullptr && line.rfind(prefix, 0) == 0) *port = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
  py->forward_output();
  return py;
}

// What the pymodbus peer holds (tests/datamodel/pymodbus_device.py).
std::uint16_t py_reg(std::uint16_t i) { return static_cast<std::uint16_t>(11 * i); }

TEST(PymodbusLine, AsciiAt7E1AndRtuAt8E1OnALine) {
  for (const bool ascii : {true, false}) {
    SCOPED_TRACE(ascii ? "ASCII" : "RTU");
    auto pair = PtyPair::open();
    ASSERT_NE(pair, nullptr);
    auto py = pymodbus({ascii ? "ascii" : "rtu", "60", pair->b()}, nullptr);
    ASSERT_TRUE(py) << "pymodbus did not start";
    Q q;
    ASSERT_EQ(q.SetLineFormat(ascii ? 7 : 8, 'E', 1), 1);
    ASSERT_EQ((ascii ? q.ConnectAsciiPath(pair->a().c_str(), 19200) : q.ConnectPortPath(pair->a().c_str(), 19200)), 1);
    round_trips(q, py_reg);
    char text[256];
    EXPECT_EQ(q.ReadDeviceId(1, text, sizeof text), 2);
    EXPECT_NE(std::string(text).find("VendorName=pymodbus peer"), std::string::npos);
  }
}

TEST(PymodbusLine, AsciiAndRtuFramesOverTcp) {
  for (const bool ascii : {true, false}) {
    SCOPED_TRACE(ascii ? "ASCII" : "RTU");
    std::uint16_t port = 0;
    auto py = pymodbus({ascii ? "asciitcp" : "rtutcp", "60"}, &port);
    ASSERT_TRUE(py && port != 0) << "pymodbus did not start";
    Q q;
    ASSERT_EQ(ascii ? q.ConnectAsciiOverTcp("127.0.0.1", port) : q.ConnectRtuOverTcp("127.0.0.1", port), 1);
    round_trips(q, py_reg);
    q.SetTurnaround(20);
    EXPECT_EQ(q.WriteReg(0, 150, 1500), 2);  // a broadcast: pymodbus answers none
  }
}

// A libmodbus RTU slave that opens and sets up its end of the line itself
// (modbus_connect), in the format asked, and answers until stopped.
class LibmodbusLine {
 public:
  LibmodbusLine(const std::string &tty, char parity, int stop_bits) {
    map_ = modbus_mapping_new(1000, 1000, 1000, 1000);
    for (int i = 0; i < 1000; ++i) map_->tab_registers[i] = static_cast<std::uint16_t>(i + 1000);
    ctx_ = modbus_new_rtu(tty.c_str(), 19200, parity, 8, stop_bits);
    ok_ = map_ != nullptr && ctx_ != nullptr && modbus_set_slave(ctx_, 1) == 0 && modbus_connect(ctx_) == 0;
    if (!ok_) return;
    modbus_set_response_timeout(ctx_, 0, 1000);
    thread_ = std::thread([this] {
      std::uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
      while (!stop_) {
        modbus_set_indication_timeout(ctx_, 0, 100000);
        const int n = modbus_receive(ctx_, req);
        if (n > 0) modbus_reply(ctx_, req, n, map_);
      }
    });
  }
  ~LibmodbusLine() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (ctx_ != nullptr) {
      modbus_close(ctx_);
      modbus_free(ctx_);
    }
    if (map_ != nullptr) modbus_mapping_free(map_);
  }
  bool ok() const { return ok_; }

 private:
  modbus_mapping_t *map_ = nullptr;
  modbus_t *ctx_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(LibmodbusLineFormat, EightEvenOneAndEightNoneTwo) {
  struct Format {
    char parity;
    std::uint8_t stop_bits;
  };
  for (const Format f : {Format{'E', 1}, Format{'N', 2}}) {
    SCOPED_TRACE(std::string(1, f.parity) + std::to_string(f.stop_bits));
    auto pair = PtyPair::open();
    ASSERT_NE(pair, nullptr);
    LibmodbusLine slave(pair->b(), f.parity, f.stop_bits);
    ASSERT_TRUE(slave.ok());
    Q q;
    ASSERT_EQ(q.SetLineFormat(8, f.parity, f.stop_bits), 1);
    ASSERT_EQ(q.ConnectPortPath(pair->a().c_str(), 19200), 1);
    round_trips(q, [](std::uint16_t i) { return static_cast<std::uint16_t>(i + 1000); });
  }
}

TEST(SimAsciiLine, SevenEvenOne) {
  auto pair = PtyPair::open();
  ASSERT_NE(pair, nullptr);
  SimOptions opt;
  opt.extra = {"--format", "7E1"};
  auto sim = SimProcess::ascii(pair->b(), 19200, opt);
  ASSERT_TRUE(sim);
  Q q;
  ASSERT_EQ(q.SetLineFormat(7, 'E', 1), 1);
  ASSERT_EQ(q.ConnectAsciiPath(pair->a().c_str(), 19200), 1);
  round_trips(q, [](std::uint16_t i) { return i; });
  // A broadcast is carried out and not answered.
  q.SetTurnaround(20);
  EXPECT_EQ(q.WriteReg(0, 500, 77), 2);
  ASSERT_EQ(read(q, 500, 2), 2);
  EXPECT_EQ(q.GetReg(500), 77);
}

}  // namespace
}  // namespace qvx::test

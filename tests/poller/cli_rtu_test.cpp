// The built quorvex binary over Modbus RTU: the simulator on the far end of
// a pty pair, and -m usb on a machine without the device.
#include <gtest/gtest.h>

#include "cli_run.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

class PollerRtu : public testing::Test {
 protected:
  void start(const SimOptions &opt = {}) {
    pair_ = PtyPair::open();
    ASSERT_TRUE(pair_);
    sim_ = SimProcess::rtu(pair_->b(), 19200, opt);
    ASSERT_TRUE(sim_) << "quorvex-sim did not start";
  }
  CliRun run(std::vector<std::string> args) {
    std::vector<std::string> a{"-m", "rtu", pair_->a()};
    a.insert(a.end(), args.begin(), args.end());
    return run_cli(a);
  }
  std::unique_ptr<PtyPair> pair_;
  std::unique_ptr<SimProcess> sim_;
};

std::vector<std::string> value_lines(const CliRun &r) {
  std::vector<std::string> out;
  for (const std::string &l : r.lines)
    if (!l.empty() && l[0] == '[') out.push_back(l);
  return out;
}

TEST_F(PollerRtu, PollsWritesAndReadsBack) {
  start();
  CliRun r = run({"-1", "-r", "40001", "-c", "3"});
  EXPECT_EQ(r.code, 0) << r.text();
  EXPECT_EQ(value_lines(r), (std::vector<std::string>{"[40001]: 40000", "[40002]: 40001", "[40003]: 40002"}));
  EXPECT_EQ(r.lines.at(0), "quorvex: Modbus RTU " + pair_->a() + " at 19200 baud 8N1, unit 1");

  r = run({"-b", "115200", "-t", "float", "-r", "501", "--", "-0.75"});
  EXPECT_EQ(r.code, 0) << r.text();
  r = run({"-1", "-b", "115200", "-t", "float", "-r", "501"});
  EXPECT_EQ(value_lines(r), (std::vector<std::string>{"[501]: -0.75"})) << r.text();
}

TEST_F(PollerRtu, RefusedHoldingRegistersFallBackToInputRegisters) {
  start({.refuse_fc3 = true});
  const CliRun r = run({"-1", "-0", "-r", "10"});
  EXPECT_EQ(r.code, 0) << r.text();
  EXPECT_EQ(value_lines(r), (std::vector<std::string>{"[10]: 65525"})) << r.text();
}

TEST_F(PollerRtu, SilentUnitFailsOnBothTables) {
  start();  // the simulator answers unit 1 only
  const CliRun r = run({"-1", "-a", "7"});
  EXPECT_EQ(r.code, 1);
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "-- poll 1 failed: no valid reply (none, a bad CRC or an exception), on both tables")
      << r.text();
}

TEST(PollerUsb, NoDeviceIsANotConnectedPoll) {
  const CliRun r = run_cli({"-m", "usb", "-1"});
  ASSERT_FALSE(r.lines.empty());
  if (r.code == 0) GTEST_SKIP() << "a USB HID device of the supported model is attached";
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.lines.back(), "-- poll 1 failed: not connected: no USB HID device of the supported model");
}

}  // namespace
}  // namespace qvx::test

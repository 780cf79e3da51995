// The built quorvex binary over Modbus RTU: the simulator or a small
// libmodbus slave on the far end of a pty pair, and -m usb on a machine
// without the device.
#include <gtest/gtest.h>

#include <thread>

#include "cli_run.hpp"
#include "small_slave.hpp"
#include "words.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

class PollerRtu : public testing::Test {
 protected:
  void SetUp() override {
    pair_ = PtyPair::open();
    ASSERT_TRUE(pair_);
  }
  void start_sim(const SimOptions &opt = {}) {
    sim_ = SimProcess::rtu(pair_->b(), 19200, opt);
    ASSERT_TRUE(sim_) << "quorvex-sim did not start";
  }
  // quorvex -m rtu `before` TTY `after`.
  CliRun run(const std::string &before, const std::string &after = "") {
    std::vector<std::string> a{"-m", "rtu"};
    for (std::string &s : split(before)) a.push_back(std::move(s));
    a.push_back(pair_->a());
    for (std::string &s : split(after)) a.push_back(std::move(s));
    return run_cli(a);
  }
  std::unique_ptr<PtyPair> pair_;
  std::unique_ptr<SimProcess> sim_;
};

TEST_F(PollerRtu, PollsWritesAndReadsBack) {
  start_sim();
  CliRun r = run("-1 -r 40001 -c 3");
  EXPECT_EQ(r.code, 0) << r.text();
  EXPECT_EQ(value_lines(r),
            (std::vector<std::string>{"[40001]: 40000 (-25536)", "[40002]: 40001 (-25535)", "[40003]: 40002 (-25534)"}));
  EXPECT_EQ(r.lines.at(0), "quorvex: Modbus RTU " + pair_->a() + " at 19200 baud 8N1, slave 1");

  r = run("-b 115200 -P none -t float -r 501", "-- -0.75");
  EXPECT_EQ(r.code, 0) << r.text();
  r = run("-1 -b 115200 -t float -r 501");
  EXPECT_EQ(value_lines(r), (std::vector<std::string>{"[501]: -0.75"})) << r.text();
}

// At 1200 baud a read of 100 registers takes longer on the line than the
// collecting call waits by itself; the poller holds the call back until the
// reply is in (on a pty at once).
TEST_F(PollerRtu, LongReadAtALowRate) {
  start_sim();
  const CliRun r = run("-1 -q -b 1200 -r 1 -c 100");
  EXPECT_EQ(r.code, 0) << r.text();
  const auto lines = value_lines(r);
  ASSERT_EQ(lines.size(), 100u) << r.text();
  EXPECT_EQ(lines.back(), "[100]: 99");
}

// Refused holding registers fail the poll; --fallback-input reads the input registers instead.
TEST_F(PollerRtu, RefusedHoldingRegistersFailUnlessTheFallbackIsAsked) {
  start_sim({.refuse_fc3 = true});
  CliRun r = run("-1 -0 -r 10");
  EXPECT_EQ(r.code, 1) << r.text();
  EXPECT_TRUE(value_lines(r).empty()) << r.text();
  EXPECT_EQ(r.err, (std::vector<std::string>{"-- poll 1 failed: exception 01: illegal function"})) << r.text();
  r = run("-1 --fallback-input -0 -r 10");
  EXPECT_EQ(r.code, 0) << r.text();
  EXPECT_EQ(value_lines(r), (std::vector<std::string>{"[10]: 65525 (-11)"})) << r.text();
}

// Silence is no refusal of the table: the other one is not tried.
TEST_F(PollerRtu, SilentUnitIsNoReplyInTime) {
  start_sim();  // the simulator answers unit 1 only
  const CliRun r = run("-1 -a 7");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, (std::vector<std::string>{"-- poll 1 failed: no reply in time"})) << r.text();
}

// A slave that takes 400 ms to answer: too slow for the collecting call's own
// wait, in time for -o 1; and with -o 5 the reply is taken when it is in,
// not after five seconds. Each case has a line of its own, since late
// replies stay queued on a line for whoever reads it next.
TEST(PollerRtuSlow, ReplyTimeOutWaitsForASlowSlave) {
  struct Row { const char *args; int code; std::vector<std::string> values; std::int64_t max_ms; };
  const Row rows[] = {
      {"-t 4 -r 3", 1, {}, 20000},
      {"-t 4 -o 1 -r 3", 0, {"[3]: 102"}, 20000},
      {"-t 4 -o 5 -r 4", 0, {"[4]: 103"}, 3000},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.args);
    auto pair = PtyPair::open();
    ASSERT_TRUE(pair);
    auto slave = SmallSlave::rtu(pair->b(), {.reply_delay_ms = 400});
    ASSERT_TRUE(slave);
    std::vector<std::string> a = split(std::string("-m rtu -1 -q ") + row.args);
    a.push_back(pair->a());
    const CliRun r = run_cli(a);
    EXPECT_EQ(r.code, row.code) << r.text();
    EXPECT_EQ(value_lines(r), row.values) << r.text();
    EXPECT_LT(r.ms, row.max_ms);
  }
}

// A reply that comes after the poller gave up on it answers an earlier
// request: it is never taken for a later one, where it would land one or
// more registers off.
TEST(PollerRtuSlow, LateRepliesAreNeverTakenForAnotherRequest) {
  auto pair = PtyPair::open();
  ASSERT_TRUE(pair);
  auto slave = SmallSlave::rtu(pair->b(), {.reply_delay_ms = 300});
  ASSERT_TRUE(slave);
  const auto run = [&](const std::string &args) {
    std::vector<std::string> a = split("-m rtu -1 -q -t 4 " + args);
    a.push_back(pair->a());
    return run_cli(a);
  };
  // One register: the pair before it would be asked next, and the late
  // reply to the first pair would come in for it.
  CliRun r = run("-r 4");
  if (r.code == 0) EXPECT_EQ(value_lines(r), (std::vector<std::string>{"[4]: 103"})) << r.text();
  else EXPECT_TRUE(value_lines(r).empty()) << r.text();

  // The late reply to this read waits on the line; the next read drops it.
  r = run("-r 3 -c 2");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  r = run("-o 1 -r 6 -c 2");
  EXPECT_EQ(r.code, 0) << r.text();
  EXPECT_EQ(value_lines(r), (std::vector<std::string>{"[6]: 105", "[7]: 106"})) << r.text();
}

TEST(PollerUsb, NoDeviceIsANotConnectedPoll) {
  const CliRun r = run_cli({"-m", "usb", "-1"});
  ASSERT_FALSE(r.lines.empty());
  if (r.code == 0) GTEST_SKIP() << "a USB HID device of the supported model is attached";
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, (std::vector<std::string>{"-- poll 1 failed: not connected: no USB HID device of the supported model"}));
}

}  // namespace
}  // namespace qvx::test

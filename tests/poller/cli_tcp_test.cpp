// The built quorvex binary against the simulator over loopback TCP.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "json_reader.hpp"
#include "words.hpp"
#include "support/fault_server.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

// The "[ref]: value" lines of a run, in order.
std::vector<std::string> value_lines(const CliRun &r) {
  std::vector<std::string> out;
  for (const std::string &l : r.lines)
    if (!l.empty() && l[0] == '[') out.push_back(l);
  return out;
}

bool has_line(const std::vector<std::string> &lines, const std::string &want) {
  for (const std::string &l : lines)
    if (l == want) return true;
  return false;
}

class PollerTcp : public testing::Test {
 protected:
  void SetUp() override {
    sim_ = SimProcess::tcp();
    ASSERT_TRUE(sim_) << "quorvex-sim did not start";
  }
  // quorvex `args` against the simulator: "-p PORT 127.0.0.1" goes first.
  CliRun run(const std::string &args) {
    std::vector<std::string> a{"-p", std::to_string(sim_->port()), "127.0.0.1"};
    for (std::string &s : split(args)) a.push_back(std::move(s));
    return run_cli(a);
  }
  std::vector<std::string> args(const std::string &rest) {
    std::vector<std::string> a{"-p", std::to_string(sim_->port()), "127.0.0.1"};
    for (std::string &s : split(rest)) a.push_back(std::move(s));
    return a;
  }
  std::unique_ptr<SimProcess> sim_;
};

// Plain holding register i holds i, so each type's value follows from the addresses.
TEST_F(PollerTcp, PollOnceShowsEachIntegerType) {
  struct Row { const char *args; std::vector<std::string> lines; };
  const Row rows[] = {
      {"-r 8 -c 3", {"[8]: 7", "[9]: 8", "[10]: 9"}},
      {"-t int16 -r 40001", {"[40001]: -25536"}},
      {"-t hex -r 256", {"[256]: 0x00FF"}},
      {"-t bits -r 6", {"[6]: 0000000000000101"}},
      {"-t uint32 -r 3 -c 2", {"[3]: 131075", "[5]: 262149"}},      // 0x0002'0003, 0x0004'0005
      {"-t uint32 -B -r 3", {"[3]: 196610"}},                        // low word first: 0x0003'0002
      {"-t int32 -r 65001", {"[65001]: -35062295"}},                 // 0xFDE8'FDE9
      {"-0 -r 7 -c 2", {"[7]: 7", "[8]: 8"}},                        // references from 0
      {"-0 -r 40000 -t hex", {"[40000]: 0x9C40"}},
      {"-r 65534 -c 1", {"[65534]: 65533"}},                         // the last one-register read
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.args);
    const CliRun out = run(std::string("-1 ") + r.args);
    EXPECT_EQ(out.code, 0) << out.text();
    EXPECT_EQ(value_lines(out), r.lines) << out.text();
  }
}

TEST_F(PollerTcp, PollOnceShowsFloatsAndDoublesInBothWordOrders) {
  // Float at 16256: words 0x3F80 0x3F81. Double at 16366: words A..A+3 with
  // A = 0x3FEE, high word first as w1 w0 w3 w2, with -B as w0 w1 w2 w3.
  const std::uint64_t a = 16366;
  struct Row { const char *args; bool is_double; std::uint64_t bits; };
  const Row rows[] = {
      {"-t float -r 16257", false, 0x3F803F81},
      {"-t float -B -r 16257", false, 0x3F813F80},
      {"-t double -r 16367", true, (a + 2) << 48 | (a + 3) << 32 | a << 16 | (a + 1)},
      {"-t double -B -r 16367", true, (a + 3) << 48 | (a + 2) << 32 | (a + 1) << 16 | a},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.args);
    const CliRun out = run(std::string("-1 ") + r.args);
    ASSERT_EQ(out.code, 0) << out.text();
    const auto lines = value_lines(out);
    ASSERT_EQ(lines.size(), 1u) << out.text();
    const std::string text = lines[0].substr(lines[0].find(": ") + 2);
    // The text must read back to the very bits in the registers.
    if (r.is_double) EXPECT_EQ(std::bit_cast<std::uint64_t>(std::strtod(text.c_str(), nullptr)), r.bits) << text;
    else EXPECT_EQ(std::bit_cast<std::uint32_t>(std::strtof(text.c_str(), nullptr)), r.bits) << text;
  }
}

TEST_F(PollerTcp, LiveRegistersReadInTheDefaultWordOrder) {
  const CliRun sine = run("-1 -t float -r 1003");
  const CliRun clock = run("-1 -t double -r 1005");
  ASSERT_EQ(sine.code, 0) << sine.text();
  ASSERT_EQ(clock.code, 0) << clock.text();
  const double s = std::strtod(value_lines(sine).at(0).substr(8).c_str(), nullptr);
  const double t = std::strtod(value_lines(clock).at(0).substr(8).c_str(), nullptr);
  EXPECT_LE(std::fabs(s), 1.0) << sine.text();
  EXPECT_GE(t, 0.0) << clock.text();  // seconds since the simulator started
  EXPECT_LT(t, 120.0) << clock.text();
}

TEST_F(PollerTcp, WritesReadBack) {
  struct Row {
    const char *type_flags;
    int ref;
    const char *values;
    std::vector<std::string> read_back;
    std::vector<std::string> raw;  // the same registers as hex: the word order on the wire
  };
  const Row rows[] = {
      {"", 101, "4321", {"[101]: 4321"}, {}},
      {"-t int16", 102, "-- -2", {"[102]: -2"}, {"[102]: 0xFFFE"}},
      {"-t hex", 103, "BEEF", {"[103]: 0xBEEF"}, {}},
      {"-t bits", 104, "1010", {"[104]: 0000000000001010"}, {}},
      {"-t uint32", 111, "4000000000", {"[111]: 4000000000"}, {"[111]: 0xEE6B", "[112]: 0x2800"}},
      {"-t int32 -B", 113, "-- -7", {"[113]: -7"}, {"[113]: 0xFFF9", "[114]: 0xFFFF"}},
      {"-t float", 121, "-- -2.5", {"[121]: -2.5"}, {"[121]: 0xC020", "[122]: 0x0000"}},
      {"-t double", 131, "6.02214076e23", {"[131]: 6.02214076e+23"}, {}},
      {"-t double", 141, "1", {"[141]: 1"}, {"[141]: 0x0000", "[142]: 0x0000", "[143]: 0x3FF0", "[144]: 0x0000"}},
      {"", 201, "5 6 7", {"[201]: 5", "[202]: 6", "[203]: 7"}, {}},
      {"-t float", 211, "-- 1.5 -0.25", {"[211]: 1.5", "[213]: -0.25"}, {"[211]: 0x3FC0", "[212]: 0x0000",
                                                                          "[213]: 0xBE80", "[214]: 0x0000"}},
      {"-t double -B", 221, "1 2", {"[221]: 1", "[225]: 2"}, {"[221]: 0x0000", "[222]: 0x0000", "[223]: 0x0000",
                                                             "[224]: 0x3FF0"}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.type_flags) + " " + r.values);
    const std::string at = std::string(r.type_flags) + " -r " + std::to_string(r.ref);
    const CliRun w = run(at + " " + r.values);
    EXPECT_EQ(w.code, 0) << w.text();
    EXPECT_TRUE(has_line(w.lines, "write acknowledged (result 2)")) << w.text();
    const std::string first = r.read_back[0].substr(r.read_back[0].find(": ") + 2);
    EXPECT_TRUE(has_line(w.lines, "[" + std::to_string(r.ref) + "] <- " + first)) << w.text();

    const CliRun back = run("-1 " + at + " -c " + std::to_string(r.read_back.size()));
    EXPECT_EQ(back.code, 0) << back.text();
    EXPECT_EQ(value_lines(back), r.read_back) << back.text();
    if (!r.raw.empty()) {
      const CliRun raw = run("-1 -t hex -r " + std::to_string(r.ref) + " -c " + std::to_string(r.raw.size()));
      EXPECT_EQ(value_lines(raw), r.raw) << raw.text();
    }
  }
}

TEST_F(PollerTcp, RefusedHoldingRegistersFallBackToInputRegisters) {
  sim_ = SimProcess::tcp({.refuse_fc3 = true});
  ASSERT_TRUE(sim_);
  const CliRun out = run("-1 -r 1 -c 2");
  EXPECT_EQ(out.code, 0) << out.text();
  EXPECT_TRUE(has_line(out.lines, "-- poll 1 (holding registers refused; reading input registers)")) << out.text();
  EXPECT_EQ(value_lines(out), (std::vector<std::string>{"[1]: 65535", "[2]: 65534"})) << out.text();
}

TEST_F(PollerTcp, CtrlCPrintsTheSummary) {
  auto p = start_cli(args("-l 50 -r 8"));
  ASSERT_TRUE(p);
  std::vector<std::string> seen;
  ASSERT_TRUE(read_until(*p, "-- poll 3", seen));
  EXPECT_EQ(interrupt(*p, seen), 0);
  ASSERT_FALSE(seen.empty());
  const std::string &last = seen.back();
  int sent = 0, answered = 0, failed = -1;
  ASSERT_EQ(std::sscanf(last.c_str(), "--- %d polls sent, %d answered, %d failed", &sent, &answered, &failed), 3)
      << last;
  EXPECT_GE(sent, 3);
  EXPECT_EQ(answered, sent);
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(has_line(seen, "[8]: 7"));
}

TEST_F(PollerTcp, LostSimulatorShowsFailedPollsWhilePollingGoesOn) {
  auto p = start_cli(args("-l 100 -r 8"));
  ASSERT_TRUE(p);
  std::vector<std::string> seen;
  ASSERT_TRUE(read_until(*p, "[8]: 7", seen));
  sim_->stop();
  ASSERT_TRUE(read_until(*p, "-- poll", seen));  // the poll under way may still have its answer
  std::vector<std::string> failures;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(read_until(*p, "-- poll", seen));
    failures.push_back(seen.back());
  }
  EXPECT_EQ(interrupt(*p, seen), 1);
  for (const std::string &f : failures) EXPECT_NE(f.find(" failed: not connected: "), std::string::npos) << f;
  EXPECT_NE(seen.back().find(" failed"), std::string::npos);
  EXPECT_EQ(seen.back().rfind("--- ", 0), 0u) << seen.back();
}

TEST(PollerFailures, ClosedPortFailsThePollWithExitOne) {
  const std::uint16_t port = closed_port();
  ASSERT_NE(port, 0);
  const std::string p = std::to_string(port);
  const CliRun once = run_cli({"-1", "-p", p, "127.0.0.1"});
  EXPECT_EQ(once.code, 1);
  EXPECT_TRUE(has_line(once.lines, "-- poll 1 failed: not connected: cannot connect to 127.0.0.1:" + p)) << once.text();

  // Polling goes on through failures; each one has its line.
  auto run = start_cli({"-l", "20", "-p", p, "127.0.0.1"});
  ASSERT_TRUE(run);
  std::vector<std::string> seen;
  ASSERT_TRUE(read_until(*run, "-- poll 3 failed: not connected", seen));
  EXPECT_EQ(interrupt(*run, seen), 1);
  int sent = 0, answered = -1, failed = 0;
  ASSERT_EQ(std::sscanf(seen.back().c_str(), "--- %d polls sent, %d answered, %d failed", &sent, &answered, &failed), 3)
      << seen.back();
  EXPECT_GE(sent, 3);
  EXPECT_EQ(answered, 0);
  EXPECT_EQ(failed, sent);

  // Bad arguments: exit 2 and nothing on standard output.
  const CliRun bad = run_cli({"-c", "0", "127.0.0.1"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(bad.lines.empty()) << bad.text();
}

TEST(PollerFailures, SilentDeviceIsNoReplyAndTheNextPollStartsAfresh) {
  // Takes the request, never answers, and waits for the poller to hang up.
  FaultServer silent([](ServerConn &c) {
    c.read_frame();
    c.peer_closed(20000);
  });
  auto p = start_cli({"-l", "10", "-p", std::to_string(silent.port()), "127.0.0.1"});
  ASSERT_TRUE(p);
  std::vector<std::string> seen;
  ASSERT_TRUE(read_until(*p, "-- poll 2", seen, std::chrono::seconds(15)));
  EXPECT_EQ(interrupt(*p, seen), 1);
  EXPECT_TRUE(has_line(seen, "-- poll 1 failed: no reply within 2 s"));
  EXPECT_TRUE(has_line(seen, "-- poll 2 failed: no reply within 2 s"));
  // Poll 1's connection was dropped and poll 2 asked again on a new one,
  // instead of waiting on for poll 1's reply.
  EXPECT_GE(silent.accepted(), 2);
  EXPECT_GE(silent.frames().size(), 2u);
}

TEST(PollerFailures, DeviceRefusingBothTablesFailsThePoll) {
  FaultServer refusing([](ServerConn &c) {
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame()) c.send(exception_reply(f, 2));
  });
  const CliRun out = run_cli({"-1", "-p", std::to_string(refusing.port()), "127.0.0.1"});
  EXPECT_EQ(out.code, 1);
  ASSERT_FALSE(out.lines.empty());
  EXPECT_EQ(out.lines.back(), "-- poll 1 failed: refused: exception reply for holding and for input registers");
  const std::vector<Bytes> frames = refusing.frames();
  ASSERT_EQ(frames.size(), 2u);  // one request per table, then the poll gives up
  EXPECT_EQ(frames[0].at(7), 3);
  EXPECT_EQ(frames[1].at(7), 4);
}

TEST_F(PollerTcp, JsonIsOneObjectPerPoll) {
  const CliRun out = run("-1 --json -r 8 -c 3 -t hex");
  ASSERT_EQ(out.code, 0) << out.text();
  ASSERT_EQ(out.lines.size(), 1u) << out.text();  // no header in JSON mode
  const auto j = Json::parse(out.lines[0]);
  ASSERT_TRUE(j) << out.lines[0];
  EXPECT_EQ((*j)["poll"].number, 1);
  EXPECT_TRUE((*j)["ok"].boolean);
  EXPECT_EQ((*j)["table"].text, "holding");
  const auto &values = (*j)["values"].items;
  ASSERT_EQ(values.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(values[i]["ref"].number, 8.0 + static_cast<double>(i));
    EXPECT_EQ(values[i]["value"].text, "0x000" + std::to_string(7 + i));
  }

  // Polling: every line of standard output parses, the summary goes elsewhere.
  auto p = start_cli(args("--json -l 20 -r 1003 -t float"));
  ASSERT_TRUE(p);
  std::vector<std::string> seen;
  ASSERT_TRUE(read_until(*p, "{\"poll\":3,", seen));
  EXPECT_EQ(interrupt(*p, seen), 0);
  for (const std::string &line : seen) {
    const auto obj = Json::parse(line);
    ASSERT_TRUE(obj) << line;
    EXPECT_LE(std::fabs((*obj)["values"].items.at(0)["value"].number), 1.0) << line;
  }

  const CliRun w = run("--json -t int32 -r 301 -- -5");
  EXPECT_EQ(w.code, 0);
  ASSERT_EQ(w.lines.size(), 1u) << w.text();
  const auto wj = Json::parse(w.lines[0]);
  ASSERT_TRUE(wj) << w.lines[0];
  EXPECT_TRUE((*wj)["ok"].boolean);
  EXPECT_EQ((*wj)["values"].items.at(0)["value"].number, -5);
}

TEST(PollerFailures, JsonFailedPollCarriesTheReason) {
  const std::string p = std::to_string(closed_port());
  const CliRun out = run_cli({"-1", "--json", "-p", p, "127.0.0.1"});
  EXPECT_EQ(out.code, 1);
  ASSERT_EQ(out.lines.size(), 1u) << out.text();
  const auto j = Json::parse(out.lines[0]);
  ASSERT_TRUE(j) << out.lines[0];
  EXPECT_EQ((*j)["ok"].kind, Json::Kind::Bool);
  EXPECT_FALSE((*j)["ok"].boolean);
  EXPECT_EQ((*j)["error"].text, "not connected: cannot connect to 127.0.0.1:" + p);
}

}  // namespace
}  // namespace qvx::test

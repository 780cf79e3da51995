// The built quorvex binary against the simulator and small fault servers
// over loopback TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "json_reader.hpp"
#include "words.hpp"
#include "support/fault_server.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

bool has_line(const std::vector<std::string> &lines, const std::string &want) {
  for (const std::string &l : lines)
    if (l == want) return true;
  return false;
}

// The statistics Ctrl-C prints: frames transmitted, received, errors.
bool statistics(const std::vector<std::string> &lines, int &sent, int &received, int &errors) {
  for (const std::string &l : lines)
    if (std::sscanf(l.c_str(), "%d frames transmitted, %d received, %d errors", &sent, &received, &errors) == 3)
      return true;
  return false;
}

class PollerTcp : public testing::Test {
 protected:
  void SetUp() override {
    sim_ = SimProcess::tcp();
    ASSERT_TRUE(sim_) << "quorvex-sim did not start";
  }
  // quorvex with "-p PORT" before `before` and the target 127.0.0.1 between `before` and `after`.
  std::vector<std::string> args(const std::string &before, const std::string &after = "") {
    std::vector<std::string> a{"-p", std::to_string(sim_->port())};
    for (std::string &s : split(before)) a.push_back(std::move(s));
    a.push_back("127.0.0.1");
    for (std::string &s : split(after)) a.push_back(std::move(s));
    return a;
  }
  CliRun run(const std::string &before, const std::string &after = "") { return run_cli(args(before, after)); }
  std::unique_ptr<SimProcess> sim_;
};

// Plain holding register i holds i, so each type's value follows from the addresses.
TEST_F(PollerTcp, PollOnceShowsEachIntegerType) {
  struct Row { const char *args; std::vector<std::string> lines; };
  const Row rows[] = {
      {"-r 8 -c 3", {"[8]: 7", "[9]: 8", "[10]: 9"}},
      {"-r 40001 -c 2", {"[40001]: 40000 (-25536)", "[40002]: 40001 (-25535)"}},
      {"-t int16 -r 40001", {"[40001]: -25536"}},
      {"-t hex -r 256", {"[256]: 0x00FF"}},
      {"-t 4:hex -r 256", {"[256]: 0x00FF"}},
      {"-t bits -r 6", {"[6]: 0000000000000101"}},
      {"-t uint32 -r 3 -c 2", {"[3]: 196610", "[5]: 327684"}},    // low word first: 0x0003'0002, 0x0005'0004
      {"-t uint32 -B -r 3", {"[3]: 131075"}},                      // high word first: 0x0002'0003
      {"-t 4:int -r 65001", {"[65001]: -34996760"}},               // 0xFDE9'FDE8
      {"-t 3 -r 1 -c 2", {"[1]: 65535 (-1)", "[2]: 65534 (-2)"}},  // input register i holds 0xFFFF - i
      {"-t 3:int -r 1", {"[1]: -65537"}},                          // 0xFFFE'FFFF
      {"-t 3:int -B -r 1", {"[1]: -2"}},                           // 0xFFFF'FFFE
      {"-0 -r 7 -c 2", {"[7]: 7", "[8]: 8"}},                      // references from 0
      {"-0 -r 40000 -t hex", {"[40000]: 0x9C40"}},
      {"-r 65534", {"[65534]: 65533 (-3)"}},
      {"-r 65535", {"[65535]: 65534 (-2)"}},  // the last register: read with the one before it
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.args);
    const CliRun out = run(std::string("-1 ") + r.args);
    EXPECT_EQ(out.code, 0) << out.text();
    EXPECT_EQ(value_lines(out), r.lines) << out.text();
  }
}

TEST_F(PollerTcp, FloatsAndDoublesInEveryOrder) {
  // Float at 16256: words 0x3F80 0x3F81. Double at 16366: words a .. a+3,
  // a = 0x3FEE; each order puts the value's bytes A..H into them as named.
  const std::uint64_t a = 16366, b = a + 1, c = a + 2, d = a + 3;
  const auto swap = [](std::uint64_t w) { return (w & 0xFF) << 8 | w >> 8; };
  struct Row { const char *args; bool is_double; std::uint64_t bits; };
  const Row rows[] = {
      {"-t float -r 16257", false, 0x3F813F80},
      {"-t 4:float -B -r 16257", false, 0x3F803F81},
      {"-t double -r 16367", true, d << 48 | c << 32 | b << 16 | a},                   // GHEFCDAB
      {"-t double -B -r 16367", true, a << 48 | b << 32 | c << 16 | d},                // ABCDEFGH
      {"-t double --order64 EFGHABCD -r 16367", true, c << 48 | d << 32 | a << 16 | b},
      {"-t double --order64=HGFEDCBA -r 16367", true, swap(d) << 48 | swap(c) << 32 | swap(b) << 16 | swap(a)},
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

TEST_F(PollerTcp, LiveRegistersReadInTheSimulatorsOrder) {
  // The simulator keeps its live values high word first, the double in the library's order.
  const CliRun sine = run("-1 -q -B -t float -r 1003");
  const CliRun clock = run("-1 -q --order64 EFGHABCD -t double -r 1005");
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
      {"-t uint32", 111, "4000000000", {"[111]: 4000000000"}, {"[111]: 0x2800", "[112]: 0xEE6B"}},
      {"-t 4:int -B", 113, "-- -7", {"[113]: -7"}, {"[113]: 0xFFFF", "[114]: 0xFFF9"}},
      {"-t float", 121, "-- -2.5", {"[121]: -2.5"}, {"[121]: 0x0000", "[122]: 0xC020"}},
      {"-t double", 131, "6.02214076e23", {"[131]: 6.02214076e+23"}, {}},
      {"-t double", 141, "1", {"[141]: 1"}, {"[141]: 0x0000", "[142]: 0x0000", "[143]: 0x0000", "[144]: 0x3FF0"}},
      {"-t double --order64 EFGHABCD", 151, "1", {"[151]: 1"},
       {"[151]: 0x0000", "[152]: 0x0000", "[153]: 0x3FF0", "[154]: 0x0000"}},
      {"", 201, "5 6 7", {"[201]: 5", "[202]: 6", "[203]: 7"}, {}},
      {"-t int16", 205, "5 -10 -1", {"[205]: 5", "[206]: -10", "[207]: -1"}, {}},  // values, not options
      {"-t float", 211, "-- 1.5 -0.25", {"[211]: 1.5", "[213]: -0.25"},
       {"[211]: 0x0000", "[212]: 0x3FC0", "[213]: 0x0000", "[214]: 0xBE80"}},
      {"-t double -B", 221, "1 2", {"[221]: 1", "[225]: 2"},
       {"[221]: 0x3FF0", "[222]: 0x0000", "[223]: 0x0000", "[224]: 0x0000", "[225]: 0x4000"}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.type_flags) + " " + r.values);
    const std::string at = std::string(r.type_flags) + " -r " + std::to_string(r.ref);
    const CliRun w = run(at, r.values);
    EXPECT_EQ(w.code, 0) << w.text();
    EXPECT_EQ(w.lines.back(), "Written " + std::to_string(r.read_back.size()) + " references.") << w.text();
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

// The table is mbpoll's, holding registers, with or without -t: a device
// that refuses them fails the poll. Input registers come in their place
// only when --fallback-input asks for them, and the output says so.
TEST_F(PollerTcp, RefusedHoldingRegistersFailThePollUnlessTheFallbackIsAsked) {
  sim_ = SimProcess::tcp({.refuse_fc3 = true});
  ASSERT_TRUE(sim_);
  for (const char *args : {"-1 -r 1 -c 2", "-1 -t 4 -r 1 -c 2", "-1 -t int32 -r 1", "-1 -t 4:float -r 1"}) {
    SCOPED_TRACE(args);
    const CliRun out = run(args);
    EXPECT_EQ(out.code, 1) << out.text();
    EXPECT_TRUE(value_lines(out).empty()) << out.text();
    EXPECT_EQ(out.err, (std::vector<std::string>{"-- poll 1 failed: exception 01: illegal function"}));
  }

  CliRun out = run("-1 --fallback-input -r 1 -c 2");
  EXPECT_EQ(out.code, 0) << out.text();
  EXPECT_NE(out.lines.at(1).find(", holding registers (input registers if refused)"), std::string::npos) << out.text();
  EXPECT_EQ(out.lines.at(2), "-- Polling slave 1... (holding registers refused; input registers)") << out.text();
  EXPECT_EQ(value_lines(out), (std::vector<std::string>{"[1]: 65535 (-1)", "[2]: 65534 (-2)"})) << out.text();

  out = run("-1 -q --fallback-input -t 4:int -r 1");  // input registers 0 and 1, low word first
  EXPECT_EQ(out.code, 0) << out.text();
  EXPECT_EQ(value_lines(out), (std::vector<std::string>{"[1]: -65537"})) << out.text();

  out = run("-1 --json --fallback-input -r 1");
  ASSERT_EQ(out.lines.size(), 1u) << out.text();
  const auto j = Json::parse(out.lines[0]);
  ASSERT_TRUE(j) << out.lines[0];
  EXPECT_TRUE((*j)["ok"].boolean);
  EXPECT_EQ((*j)["table"].text, "input");

  out = run("-1 -q -t 3 -r 1 -c 2");
  EXPECT_EQ(out.code, 0) << out.text();
  EXPECT_EQ(out.lines.at(0), "-- Polling slave 1...");  // -q: no header, and no switch to report
}

TEST_F(PollerTcp, HeaderNamesLinkTableAndOrder) {
  CliRun out = run("-1 -t 3:float -r 5");
  ASSERT_EQ(out.code, 0) << out.text();
  EXPECT_EQ(out.lines.at(0), "quorvex: Modbus TCP 127.0.0.1:" + std::to_string(sim_->port()) + ", slave 1");
  EXPECT_EQ(out.lines.at(1), "reading 1 float value, registers [5] to [6] (references from 1), input registers");
  EXPECT_EQ(out.lines.at(2), "word order: low word first: CDAB");
  out = run_cli({"-1", "-B", "-t", "double", "-a", "1,2", "-p", std::to_string(sim_->port()), "localhost"});
  ASSERT_EQ(out.code, 0) << out.text();
  EXPECT_EQ(out.lines.at(0), "quorvex: Modbus TCP localhost:" + std::to_string(sim_->port()) + ", slaves 1,2");
  EXPECT_EQ(out.lines.at(2), "byte order of 64-bit values: ABCDEFGH");
  EXPECT_EQ(out.lines.at(3), "-- Polling slave 1...");
  EXPECT_EQ(out.lines.at(5), "-- Polling slave 2...");  // the simulator answers every unit on TCP

  const CliRun v = run_cli({"-V"});
  EXPECT_EQ(v.code, 0);
  ASSERT_EQ(v.lines.size(), 1u);
  EXPECT_EQ(v.lines[0].rfind("quorvex ", 0), 0u) << v.lines[0];
}

TEST_F(PollerTcp, CtrlCPrintsTheStatistics) {
  auto p = start_cli(args("-l 50 -r 8"));
  ASSERT_TRUE(p);
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(read_until(p->child(), "-- Polling slave 1...", seen));
  EXPECT_EQ(interrupt(p->child(), seen), 0);
  EXPECT_TRUE(has_line(seen, "--- 127.0.0.1 poll statistics ---"));
  int sent = 0, received = 0, errors = -1;
  ASSERT_TRUE(statistics(seen, sent, received, errors));
  EXPECT_GE(sent, 3);
  EXPECT_EQ(received, sent);
  EXPECT_EQ(errors, 0);
}

// -l is the period from one poll's start to the next: a device that takes
// 300 ms to answer does not stretch a 400 ms period to 700.
TEST(PollerTiming, PeriodRunsFromPollStartToPollStart) {
  std::vector<std::int64_t> at;
  std::mutex mu;
  FaultServer slow([&](ServerConn &c) {
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame()) {
      {
        std::lock_guard<std::mutex> lock(mu);
        at.push_back(mono_ms());
      }
      c.pause(300);
      c.send(normal_reply(f));
    }
  });
  auto p = start_cli({"-l", "400", "-p", std::to_string(slow.port()), "127.0.0.1"});
  ASSERT_TRUE(p);
  std::vector<std::string> seen;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(read_until(p->child(), "[1]:", seen));
  interrupt(p->child(), seen);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_GE(at.size(), 6u);
  const double period = static_cast<double>(at[5] - at[0]) / 5;
  EXPECT_GT(period, 350) << period;
  EXPECT_LT(period, 640) << period;
}

// -o is the library's reply time-out: longer or shorter than its own two seconds.
TEST(PollerTiming, ReplyTimeOutIsTheLibrarysWait) {
  // The reply comes after 2.5 s: past the library's own wait, within -o 4.
  FaultServer late(answer_first([](ServerConn &c, const Bytes &f) {
    c.pause(2500);
    c.send(normal_reply(f, 0x100));
  }));
  CliRun out = run_cli({"-1", "-q", "-o", "4", "-r", "3", "-p", std::to_string(late.port()), "127.0.0.1"});
  EXPECT_EQ(out.code, 0) << out.text();
  EXPECT_EQ(value_lines(out), (std::vector<std::string>{"[3]: 258"})) << out.text();
  EXPECT_EQ(late.frames().size(), 1u);  // one request

  for (const char *o : {"3", "0.3"}) {
    SCOPED_TRACE(o);
    FaultServer silent([](ServerConn &c) {
      c.read_frame();
      c.peer_closed(15000);
    });
    out = run_cli({"-1", "-o", o, "-p", std::to_string(silent.port()), "127.0.0.1"});
    EXPECT_EQ(out.code, 1) << out.text();
    EXPECT_EQ(out.err, (std::vector<std::string>{"-- poll 1 failed: no reply in time"}));
    const std::int64_t want = std::lround(std::strtod(o, nullptr) * 1000);
    EXPECT_GE(out.ms, want - 100);
    EXPECT_LT(out.ms, want + 1500);
  }
}

TEST(PollerFailures, UnreachableDeviceFailsEachPollAndPollingGoesOn) {
  const std::uint16_t port = closed_port();
  ASSERT_NE(port, 0);
  const std::string p = std::to_string(port);
  const CliRun once = run_cli({"-1", "-p", p, "127.0.0.1"});
  EXPECT_EQ(once.code, 1);
  EXPECT_EQ(once.err, (std::vector<std::string>{"-- poll 1 failed: not connected: cannot connect to 127.0.0.1:" + p +
                                                     ": connection refused"}))
      << once.text();

  // Polling goes on through failures; each one has its line.
  auto run = start_cli({"-l", "20", "-a", "1,2", "-p", p, "127.0.0.1"});
  ASSERT_TRUE(run);
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(read_until(run->child(), "-- Polling slave", seen));
  EXPECT_EQ(interrupt(run->child(), seen), 1);
  int sent = 0, received = -1, errors = 0;
  ASSERT_TRUE(statistics(seen, sent, received, errors)) << seen.back();
  EXPECT_GE(sent, 4);
  EXPECT_EQ(received, 0);
  EXPECT_EQ(errors, sent);
  const auto err = run->err_lines();
  EXPECT_TRUE(has_line(err, "-- poll 2, slave 2 failed: not connected: cannot connect to 127.0.0.1:" + p +
                                ": connection refused"));

  // Bad arguments: exit 2, nothing on standard output, the reason on standard error.
  for (const std::vector<std::string> &bad : {std::vector<std::string>{"-c", "0", "127.0.0.1"},
                                              std::vector<std::string>{"-p", p, "[::1]:502"},
                                              std::vector<std::string>{"-p", p, "127.0.0.1", "-r", "5"},
                                              std::vector<std::string>{"-x", "127.0.0.1"}}) {
    const CliRun r = run_cli(bad);
    EXPECT_EQ(r.code, 2) << r.text();
    EXPECT_TRUE(r.lines.empty()) << r.text();
    ASSERT_EQ(r.err.size(), 2u) << r.text();
    EXPECT_EQ(r.err[0].find("--help"), std::string::npos) << "the hint comes once: " << r.text();
    EXPECT_EQ(r.err[1], "Try 'quorvex --help'.");
  }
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
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(read_until(p->child(), "-- Polling slave 1...", seen, std::chrono::seconds(15)));
  EXPECT_EQ(interrupt(p->child(), seen), 1);
  const auto err = p->err_lines();
  EXPECT_TRUE(has_line(err, "-- poll 1 failed: no reply in time"));
  EXPECT_TRUE(has_line(err, "-- poll 2 failed: no reply in time"));
  // Poll 1's connection was dropped and poll 2 asked again on a new one,
  // instead of waiting on for poll 1's reply.
  EXPECT_GE(silent.accepted(), 2);
  EXPECT_GE(silent.frames().size(), 2u);
}

// What a poll asks when the device refuses: for a single register the pair
// that ends at it after exception 02 (the pair that starts there may lie
// past the end of the device's map), and with --fallback-input the input
// registers after exception 01 or 02 for holding ones. Other exceptions
// are no refusal of the table or the address.
TEST(PollerFailures, RefusingDeviceGetsEachFallbackOnce) {
  struct Frame { int fc, start, count; };
  struct Row { const char *args; std::uint8_t code; std::vector<Frame> asked; const char *why; };
  const Row rows[] = {
      {"-r 1", 2, {{3, 0, 2}}, "exception 02: illegal data address"},
      {"-r 5", 2, {{3, 4, 2}, {3, 3, 2}}, "exception 02: illegal data address"},
      {"-t 4 -r 5", 2, {{3, 4, 2}, {3, 3, 2}}, "exception 02: illegal data address"},
      {"-t 3 -r 5 -c 3", 2, {{4, 4, 3}}, "exception 02: illegal data address"},
      {"-r 5", 1, {{3, 4, 2}}, "exception 01: illegal function"},
      {"--fallback-input -r 1", 2, {{3, 0, 2}, {4, 0, 2}}, "exception 02: illegal data address"},
      {"--fallback-input -r 5", 2, {{3, 4, 2}, {3, 3, 2}, {4, 4, 2}, {4, 3, 2}}, "exception 02: illegal data address"},
      {"--fallback-input -t float -r 5 -c 2", 1, {{3, 4, 4}, {4, 4, 4}}, "exception 01: illegal function"},
      {"--fallback-input -r 5", 6, {{3, 4, 2}}, "exception 06: server device busy"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.args) + " " + r.why);
    FaultServer refusing([code = r.code](ServerConn &c) {
      for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame()) c.send(exception_reply(f, code));
    });
    std::vector<std::string> a = split(std::string("-1 ") + r.args);
    a.insert(a.end(), {"-p", std::to_string(refusing.port()), "127.0.0.1"});
    const CliRun out = run_cli(a);
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(out.err, (std::vector<std::string>{std::string("-- poll 1 failed: ") + r.why}));
    const std::vector<Bytes> frames = refusing.frames();
    ASSERT_EQ(frames.size(), r.asked.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].at(7), r.asked[i].fc) << i;
      EXPECT_EQ(frames[i].at(8) << 8 | frames[i].at(9), r.asked[i].start) << i;
      EXPECT_EQ(frames[i].at(10) << 8 | frames[i].at(11), r.asked[i].count) << i;
    }
  }
}

TEST_F(PollerTcp, JsonIsOneObjectPerPoll) {
  const CliRun out = run("-1 --json -r 8 -c 3 -t hex");
  ASSERT_EQ(out.code, 0) << out.text();
  ASSERT_EQ(out.lines.size(), 1u) << out.text();  // no header in JSON mode
  const auto j = Json::parse(out.lines[0]);
  ASSERT_TRUE(j) << out.lines[0];
  EXPECT_EQ((*j)["poll"].number, 1);
  EXPECT_EQ((*j)["unit"].number, 1);
  EXPECT_TRUE((*j)["ok"].boolean);
  EXPECT_EQ((*j)["table"].text, "holding");
  const auto &values = (*j)["values"].items;
  ASSERT_EQ(values.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(values[i]["ref"].number, 8.0 + static_cast<double>(i));
    EXPECT_EQ(values[i]["value"].text, "0x000" + std::to_string(7 + i));
  }

  // Polling: every line of standard output parses, the statistics go elsewhere.
  auto p = start_cli(args("--json -l 20 -r 40001 -a 1,2"));
  ASSERT_TRUE(p);
  std::vector<std::string> seen;
  ASSERT_TRUE(read_until(p->child(), "{\"poll\":3,\"unit\":2,", seen));
  EXPECT_EQ(interrupt(p->child(), seen), 0);
  for (const std::string &line : seen) {
    const auto obj = Json::parse(line);
    ASSERT_TRUE(obj) << line;
    EXPECT_EQ((*obj)["values"].items.at(0)["value"].number, 40000) << line;
  }

  const CliRun w = run("--json -t int32 -r 301", "-- -5");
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
  EXPECT_EQ((*j)["error"].text, "not connected: cannot connect to 127.0.0.1:" + p + ": connection refused");
  EXPECT_EQ((*j)["reason"].text, "NotFound");
  EXPECT_EQ((*j)["exception"].number, 0);
}

// -v (and --trace) prints every frame on the wire to standard error, one
// line each, with the local time to the millisecond and the direction, in
// the bytes libmodbus's debug mode shows. A fresh connection's first
// request carries transaction id 1.
TEST_F(PollerTcp, VerbosePrintsEveryFrame) {
  const std::regex stamp(R"(^\d\d:\d\d:\d\d\.\d\d\d (TX|RX) (.*)$)");
  for (const char *flag : {"-v", "--trace"}) {
    SCOPED_TRACE(flag);
    const CliRun out = run(std::string("-1 -q -r 1 -c 2 ") + flag);
    EXPECT_EQ(out.code, 0) << out.text();
    EXPECT_EQ(value_lines(out), (std::vector<std::string>{"[1]: 0", "[2]: 1"})) << out.text();
    ASSERT_EQ(out.err.size(), 2u) << out.text();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out.err[0], m, stamp)) << out.err[0];
    EXPECT_EQ(m[1], "TX");
    EXPECT_EQ(m[2], "[00][01][00][00][00][06][01][03][00][00][00][02]");
    ASSERT_TRUE(std::regex_match(out.err[1], m, stamp)) << out.err[1];
    EXPECT_EQ(m[1], "RX");
    EXPECT_EQ(m[2], "<00><01><00><00><00><07><01><03><04><00><00><00><01>");
  }
  const CliRun w = run("-v -r 3", "9");
  EXPECT_EQ(w.code, 0) << w.text();
  ASSERT_EQ(w.err.size(), 2u) << w.text();
  EXPECT_NE(w.err[0].find(" TX [00][01][00][00][00][06][01][06][00][02][00][09]"), std::string::npos) << w.err[0];
  EXPECT_NE(w.err[1].find(" RX <00><01><00><00><00><06><01><06><00><02><00><09>"), std::string::npos) << w.err[1];
}

// Milliseconds from the trace's TX line to its RX line.
long tx_to_rx_ms(const CliRun &run) {
  int h[2], m[2], s[2], ms[2];
  if (run.err.size() != 2) return -1;
  for (int i = 0; i < 2; ++i)
    if (std::sscanf(run.err[static_cast<std::size_t>(i)].c_str(), "%d:%d:%d.%d", &h[i], &m[i], &s[i], &ms[i]) != 4) return -1;
  const auto at = [&](int i) { return ((h[i] * 60L + m[i]) * 60 + s[i]) * 1000 + ms[i]; };
  return at(1) - at(0);
}

// A write takes its acknowledgement as soon as it is in; --paced keeps the
// library's 100 ms pause before it looks. The quick one is judged by the
// fastest of a few runs.
TEST_F(PollerTcp, WritesEndOnTheAcknowledgementUnlessPaced) {
  const CliRun paced = run("-v --paced -r 3", "9");
  EXPECT_EQ(paced.code, 0) << paced.text();
  EXPECT_GE(tx_to_rx_ms(paced), 95) << paced.text();
  long fastest = 100000;
  for (int i = 0; i < 3; ++i) {
    const CliRun quick = run("-v -r 3", "9");
    EXPECT_EQ(quick.code, 0) << quick.text();
    const long ms = tx_to_rx_ms(quick);
    EXPECT_GE(ms, 0) << quick.text();
    fastest = std::min(fastest, ms);
  }
  EXPECT_LT(fastest, 60);
}

// Every failure says the library's reason, and the device's exception code
// with its name; --json carries both.
TEST(PollerFailures, EachFailureSaysTheReason) {
  struct Row {
    const char *name;
    std::function<void(ServerConn &, const Bytes &)> answer;
    const char *words, *reason;
    int exception;
  };
  const Row rows[] = {
      {"exception 04", [](ServerConn &c, const Bytes &f) { c.send(exception_reply(f, 4)); },
       "exception 04: server device failure", "Exception", 4},
      {"one register of two",
       [](ServerConn &c, const Bytes &f) { c.send(answering(f, read_reply(3, std::vector<std::uint16_t>{7}))); },
       "invalid reply (CRC, length, byte count, echo or unit)", "BadFrame", 0},
      {"reset mid-reply",
       [](ServerConn &c, const Bytes &f) {
         const Bytes whole = normal_reply(f);
         c.send(std::span(whole).first(8));
         c.pause(100);
         c.reset();
       },
       "connection closed by the device", "Closed", 0},
      {"silence", [](ServerConn &, const Bytes &) {}, "no reply in time", "Timeout", 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    for (const bool json : {false, true}) {
      FaultServer server(answer_first(r.answer));
      std::vector<std::string> a{"-1", "-t", "4", "-o", "0.5", "-r", "1", "-c", "2", "-p", std::to_string(server.port()),
                                 "127.0.0.1"};
      if (json) a.insert(a.begin(), "--json");
      const CliRun out = run_cli(a);
      EXPECT_EQ(out.code, 1) << out.text();
      if (!json) {
        EXPECT_EQ(out.err, (std::vector<std::string>{std::string("-- poll 1 failed: ") + r.words})) << out.text();
        continue;
      }
      ASSERT_EQ(out.lines.size(), 1u) << out.text();
      const auto j = Json::parse(out.lines[0]);
      ASSERT_TRUE(j) << out.lines[0];
      EXPECT_FALSE((*j)["ok"].boolean);
      EXPECT_EQ((*j)["reason"].text, r.reason);
      EXPECT_EQ((*j)["exception"].number, r.exception);
      EXPECT_EQ((*j)["error"].text, r.words);
    }
  }
}

TEST(PollerFailures, WriteFailureSaysTheReason) {
  for (const bool json : {false, true}) {
    FaultServer refusing(answer_first([](ServerConn &c, const Bytes &f) { c.send(exception_reply(f, 2)); }));
    std::vector<std::string> a{"-r", "7", "-p", std::to_string(refusing.port()), "127.0.0.1", "5"};
    if (json) a.insert(a.begin(), "--json");
    const CliRun out = run_cli(a);
    EXPECT_EQ(out.code, 1) << out.text();
    if (!json) {
      EXPECT_EQ(out.err, (std::vector<std::string>{"write failed: exception 02: illegal data address"})) << out.text();
      continue;
    }
    const auto j = Json::parse(out.lines.at(0));
    ASSERT_TRUE(j) << out.text();
    EXPECT_EQ((*j)["reason"].text, "Exception");
    EXPECT_EQ((*j)["exception"].number, 2);
    EXPECT_EQ((*j)["error"].text, "exception 02: illegal data address");
  }
}

}  // namespace
}  // namespace qvx::test

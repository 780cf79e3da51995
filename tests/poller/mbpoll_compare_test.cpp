// quorvex and mbpoll given the same command line against the same device:
// the simulator and a small libmodbus slave, over TCP and over RTU on a pty.
// Values, word orders and exit status must agree; mbpoll prints floats to
// six digits, so those agree to that precision.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli_run.hpp"
#include "small_slave.hpp"
#include "words.hpp"
#include "support/fault_server.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

// Asking for the version needs no device, so a zero status shows that the program can be started.
bool have_mbpoll() { return run_program("mbpoll", {"-V"}, std::chrono::seconds(10)).code == 0; }

// "[ref]: value" lines agree: same references, same integer text, floats to mbpoll's %g.
void expect_same_values(const CliRun &ours, const CliRun &theirs) {
  const auto a = value_lines(ours), b = value_lines(theirs);
  // Fatal, because the loop indexes both lists by the same i. In a helper it leaves just the
  // helper, and the calling test goes on with its next command.
  ASSERT_EQ(a.size(), b.size()) << ours.text() << "mbpoll:\n" << theirs.text();
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The part before ": " is the reference and must match as text; the part after it is the
    // value.
    const std::size_t ca = a[i].find(": "), cb = b[i].find(": ");
    ASSERT_EQ(a[i].substr(0, ca), b[i].substr(0, cb));
    const std::string va = a[i].substr(ca + 2), vb = b[i].substr(cb + 2);
    // Text comparison applies when neither side has a '.' or an 'e'. One such character on either
    // side is enough for the numeric path, as tools may print one number in different forms.
    if (va.find_first_of(".e") == std::string::npos && vb.find_first_of(".e") == std::string::npos) {
      EXPECT_EQ(va, vb) << a[i];
      continue;
    }
    const double x = std::strtod(va.c_str(), nullptr), y = std::strtod(vb.c_str(), nullptr);
    // The bound is relative above 1 and absolute below it. For 1234567, %g gives 1.23457e+06: the
    // difference is 3 and the bound about 12.3, so they agree. Near zero the bound stays at 1e-5.
    EXPECT_LE(std::fabs(x - y), 1e-5 * std::max(1.0, std::fabs(y))) << a[i] << " / mbpoll " << b[i];
  }
}

struct Cmd {
  const char *args;
  int code = 0;  // the exit status both give
};

class AgainstMbpoll : public testing::Test {
 protected:
  void SetUp() override {
    if (!have_mbpoll()) GTEST_SKIP() << "mbpoll is not installed";
  }
  // Runs `args` TARGET with both tools and compares them; both must exit
  // with `code`. Gives both runs, ours first.
  std::pair<CliRun, CliRun> same(const std::vector<std::string> &link, const Cmd &cmd, const std::string &target) {
    const std::string args = cmd.args;
    SCOPED_TRACE(args + " " + target);
    std::vector<std::string> a = link;
    for (std::string &s : split("-q " + args)) a.push_back(std::move(s));
    a.push_back(target);
    const CliRun ours = run_cli(a);
    const CliRun theirs = run_program("mbpoll", a);
    EXPECT_EQ(theirs.code, cmd.code) << theirs.text();
    EXPECT_EQ(ours.code, theirs.code) << ours.text() << "mbpoll:\n" << theirs.text();
    expect_same_values(ours, theirs);
    return {ours, theirs};
  }
  static std::vector<std::string> tcp(std::uint16_t port) { return {"-p", std::to_string(port)}; }
  static std::vector<std::string> rtu() { return {"-m", "rtu", "-b", "19200", "-P", "none"}; }
};

// No row names a code, so all must succeed. Some sit on the upper edge: -r 65535 counts from 1,
// and -0 -r 65527 -c 8 counts from 0 and ends at 65534, which is the same last address.
const Cmd kSimReads[] = {
    {"-1 -r 1 -c 3"},
    {"-1 -r 40001 -c 2"},
    {"-1 -t 4 -r 32768 -c 2"},
    {"-1 -t 4:hex -r 256 -c 2"},
    {"-1 -t 3 -r 1 -c 2"},
    {"-1 -t 3:hex -r 5"},
    {"-1 -t 4:int -r 3 -c 2"},
    {"-1 -t 4:int -B -r 3"},
    {"-1 -t 3:int -r 1"},
    {"-1 -t 3:int -B -r 1 -c 3"},
    {"-1 -t 4:float -r 16257"},
    {"-1 -t 4:float -B -r 16257 -c 2"},
    {"-1 -t 3:float -B -r 100"},
    {"-1 -0 -r 7 -c 2"},
    {"-1 -0 -t 4:int -r 20"},
    {"-1 -a 1,3:4 -r 2"},
    {"-1 -r 65535"},
    {"-1 -t 0 -r 5 -c 9"},
    {"-1 -t 0 -0 -r 65527 -c 8"},
    {"-1 -t 1 -r 1 -c 9"},
    {"-1 -t 1 -r 2001 -c 125"},
};

// The small slave's map ends at reference 10 in both tables.
const Cmd kSmallSlaveReads[] = {
    {"-1 -r 10"},
    {"-1 -t 3 -r 10"},
    {"-1 -0 -r 9"},
    {"-1 -r 9 -c 2"},
    {"-1 -t 4:int -r 9"},
    {"-1 -r 10 -c 2", 1},
    {"-1 -r 11", 1},
    {"-1 -t 3:int -r 10", 1},
    {"-1 -t 0 -r 1", 1},  // no coils: exception 02
    {"-1 -t 1 -r 1", 1},
};

TEST_F(AgainstMbpoll, ReadsOverTcp) {
  auto sim = SimProcess::tcp();
  ASSERT_TRUE(sim);
  for (const Cmd &c : kSimReads) same(tcp(sim->port()), c, "127.0.0.1");
  // Repeats one read with a host name in place of the numeric address.
  same(tcp(sim->port()), {"-1 -t 4:float -r 16257"}, "localhost");
  auto slave = SmallSlave::tcp();
  ASSERT_TRUE(slave);
  // These rows straddle the end of the map. A 32-bit value at reference 9 fills 9 and 10 and
  // succeeds; one at 10 would also need 11, so status 1 is expected.
  for (const Cmd &c : kSmallSlaveReads) same(tcp(slave->port()), c, "127.0.0.1");
}

TEST_F(AgainstMbpoll, ReadsOverRtu) {
  auto pair = PtyPair::open();
  ASSERT_TRUE(pair);
  {
    // The simulator holds one end of the pty pair and the tools open the other. The inner block
    // ends its lifetime before the small slave is started on a pair of its own.
    auto sim = SimProcess::rtu(pair->b(), 19200);
    ASSERT_TRUE(sim);
    // Slave 2 is the failing row here: both tools must give status 1 for it.
    for (const Cmd &c : {Cmd{"-1 -r 1 -c 3"}, Cmd{"-1 -r 40001"}, Cmd{"-1 -t 4:int -r 3"},
                         Cmd{"-1 -t 3:float -B -r 100"}, Cmd{"-1 -t 3:hex -r 9 -c 2"}, Cmd{"-1 -a 2", 1},
                         Cmd{"-1 -t 0 -r 1 -c 10"}, Cmd{"-1 -t 1 -r 3 -c 2"}})
      same(rtu(), c, pair->a());
  }
  auto pair2 = PtyPair::open();
  ASSERT_TRUE(pair2);
  auto slave = SmallSlave::rtu(pair2->b());
  ASSERT_TRUE(slave);
  for (const Cmd &c : {Cmd{"-1 -r 10"}, Cmd{"-1 -t 3 -r 10"}, Cmd{"-1 -r 11", 1}, Cmd{"-1 -t 4:int -r 9"}})
    same(rtu(), c, pair2->a());
}

// A device that refuses holding registers (exception 01): a poll of them
// fails in both tools, with exit status 1 and the exception named on
// standard error, whether -t is given or not; input registers are read.
TEST_F(AgainstMbpoll, RefusedHoldingRegistersFailBoth) {
  const Cmd cmds[] = {{"-1 -r 1 -c 2", 1}, {"-1 -t 4:float -r 1", 1}, {"-1 -a 1,2 -r 3", 1}, {"-1 -t 3 -r 1 -c 2", 0}};
  const auto lower = [](const std::vector<std::string> &lines) {
    std::string all;
    for (const std::string &l : lines) all += l + '\n';
    for (char &c : all) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return all;
  };
  const auto check = [&](const std::vector<std::string> &link, const std::string &target) {
    for (const Cmd &c : cmds) {
      const auto [ours, theirs] = same(link, c, target);
      if (c.code == 0) continue;
      EXPECT_NE(lower(ours.err).find("illegal function"), std::string::npos) << ours.text();
      EXPECT_NE(lower(theirs.err).find("illegal function"), std::string::npos) << theirs.text();
    }
  };
  auto sim = SimProcess::tcp({.refuse_fc3 = true});
  ASSERT_TRUE(sim);
  check(tcp(sim->port()), "127.0.0.1");
  auto pair = PtyPair::open();
  ASSERT_TRUE(pair);
  auto line = SimProcess::rtu(pair->b(), 19200, {.refuse_fc3 = true});
  ASSERT_TRUE(line);
  check(rtu(), pair->a());
}

// Each tool writes the same values; mbpoll then reads back the registers as
// hex, and the words must be the same for both writers.
TEST_F(AgainstMbpoll, WritesLayTheSameWords) {
  auto sim = SimProcess::tcp();
  ASSERT_TRUE(sim);
  const auto link = tcp(sim->port());
  // regs is the number of registers to read back, not of values: two floats take 4.
  struct Row { const char *args, *values; int regs; };
  const Row rows[] = {
      {"-r 301", "5", 1},
      {"-r 301", "-- 5 65535 0", 3},
      {"-t 4:hex -r 301", "0xBEEF 12", 2},
      {"-t 4:int -r 301", "-- -7 123456789", 4},
      {"-t 4:int -B -r 301", "-- -7", 2},
      {"-t 4:float -r 301", "-- 1.5 -2.25", 4},
      {"-t 4:float -B -r 301", "3.5", 2},
      {"-0 -t 4:float -r 300", "0.1", 2},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.args) + " " + r.values);
    std::vector<std::string> hex;
    int codes[2] = {-1, -1};
    for (int writer = 0; writer < 2; ++writer) {
      // Zeroes references 301 to 304, enough for the longest row, before either tool writes.
      // Otherwise the second writer could pass on words the first one left behind. quorvex does
      // the clearing for both.
      std::vector<std::string> clear = link;
      for (std::string &s : split(std::string("-q -r 301 127.0.0.1 0 0 0 0"))) clear.push_back(std::move(s));
      ASSERT_EQ(run_cli(clear).code, 0);
      std::vector<std::string> w = link;
      for (std::string &s : split(std::string("-q ") + r.args + " 127.0.0.1 " + r.values)) w.push_back(std::move(s));
      // Writer 0 is quorvex and writer 1 is mbpoll; codes and hex keep that order.
      const CliRun out = writer == 0 ? run_cli(w) : run_program("mbpoll", w);
      codes[writer] = out.code;
      std::vector<std::string> read = link;
      // Keeps the row's own numbering for the read: -0 -r 300 and -r 301 name the same register.
      const std::string base = std::string(r.args).find("-0") != std::string::npos ? "-0 -r 300" : "-r 301";
      for (std::string &s : split("-1 -q -t 4:hex " + base + " -c " + std::to_string(r.regs) + " 127.0.0.1"))
        read.push_back(std::move(s));
      // One reader serves both writers, and hex shows single registers, so a swapped word order in
      // a 32-bit value shows up as different text.
      const CliRun back = run_program("mbpoll", read);
      ASSERT_EQ(back.code, 0) << back.text();
      std::string words;
      // The lines keep their references, so the joined text compares positions as well as words.
      for (const std::string &l : value_lines(back)) words += l + " ";
      hex.push_back(words);
    }
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[0], codes[1]);
    EXPECT_EQ(hex[0], hex[1]);
  }

  // Past the end of a device's map both fail.
  auto slave = SmallSlave::tcp();
  ASSERT_TRUE(slave);
  // The first write starts past reference 10; the second starts on it and runs over by one
  // register.
  for (const char *args : {"-r 11 127.0.0.1 5", "-r 10 127.0.0.1 5 6"}) {
    SCOPED_TRACE(args);
    std::vector<std::string> w = tcp(slave->port());
    for (std::string &s : split(std::string("-q ") + args)) w.push_back(std::move(s));
    const CliRun ours = run_cli(w);
    EXPECT_EQ(ours.code, 1) << ours.text();
    EXPECT_EQ(ours.code, run_program("mbpoll", w).code);
  }
}

// Each tool writes the same coils, cleared before; mbpoll reads them back.
TEST_F(AgainstMbpoll, CoilWritesSetTheSameBits) {
  auto sim = SimProcess::tcp();
  ASSERT_TRUE(sim);
  const auto link = tcp(sim->port());
  // The flag picks the tool, so one call form serves to clear, write and read back.
  const auto run_with = [&](bool ours, const std::string &args) {
    std::vector<std::string> a = link;
    for (std::string &s : split("-q " + args)) a.push_back(std::move(s));
    return ours ? run_cli(a) : run_program("mbpoll", a);
  };
  struct Row { const char *args, *values; int count; };
  // Nine coils need a second data byte and 17 a third, at eight coils to a byte, so the longer
  // rows also cover partly filled last bytes.
  const Row rows[] = {
      {"-t 0 -r 301 127.0.0.1", "1", 1},
      {"-t 0 -r 301 127.0.0.1", "0", 1},
      {"-t 0 -r 301 127.0.0.1", "1 0 1 1 0 0 1 1 1", 9},
      {"-0 -t 0 -r 300 127.0.0.1", "0 1 0 1 1 1 1 1 0 1 0 1 1 1 1 1 1", 17},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string(r.args) + " " + r.values);
    std::string bits[2];
    for (int writer = 0; writer < 2; ++writer) {
      // Clears 17 coils, the length of the longest row, so a coil the writer fails to set reads as
      // 0 instead of keeping the other writer's 1.
      ASSERT_EQ(run_with(true, "-t 0 -r 301 127.0.0.1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0").code, 0);
      const CliRun w = run_with(writer == 0, std::string(r.args) + " " + r.values);
      EXPECT_EQ(w.code, 0) << w.text();
      // Reading from 301 also suits the zero-based row, since its reference 300 is the same coil.
      const CliRun back = run_with(false, "-1 -t 0 -r 301 -c " + std::to_string(r.count) + " 127.0.0.1");
      ASSERT_EQ(back.code, 0) << back.text();
      for (const std::string &l : value_lines(back)) bits[writer] += l + " ";
    }
    EXPECT_EQ(bits[0], bits[1]);
  }
}

// Both refuse these before talking to anything: mbpoll with status 1,
// quorvex with 2, the reason on standard error and nothing on standard output.
TEST_F(AgainstMbpoll, BadArgumentsAreRefusedByBoth) {
  const std::string port = std::to_string(closed_port());
  const char *const rows[] = {
      "-r 0 127.0.0.1",         "-0 -r 65536 127.0.0.1", "-c 0 127.0.0.1",       "-c 126 127.0.0.1",
      "-c x 127.0.0.1",         "-t 4:int -c 126 127.0.0.1", "-a 256 127.0.0.1", "-t 5 127.0.0.1",
      "-t 4:dbl 127.0.0.1",     "-l 5 127.0.0.1",        "-o 11 127.0.0.1",      "-o 0.001 127.0.0.1",
      "-x 127.0.0.1",           "-m xyz 127.0.0.1",      "-a 1:3 127.0.0.1 5",   "-m rtu -b 100 /dev/null",
      "-m rtu -a 0 /dev/null",  "-r 1 127.0.0.1 -- -1",  "-t 1 127.0.0.1 1",     "-t 0 127.0.0.1 2",
  };
  for (const char *row : rows) {
    SCOPED_TRACE(row);
    std::vector<std::string> a{"-p", port};
    for (std::string &s : split(row)) a.push_back(std::move(s));
    const CliRun ours = run_cli(a);
    const CliRun theirs = run_program("mbpoll", a);
    EXPECT_NE(theirs.code, 0) << theirs.text();
    // Status 2 separates a refused command line from a failed exchange, for which the tests above
    // expect 1.
    EXPECT_EQ(ours.code, 2) << ours.text();
    EXPECT_TRUE(ours.lines.empty()) << ours.text();
    EXPECT_FALSE(ours.err.empty());
  }
}

}  // namespace
}  // namespace qvx::test

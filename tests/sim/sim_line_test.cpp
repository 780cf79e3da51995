// The serial line's format (--format): the times the character's real length
// gives, every format served on a pty, what the simulator asks of the
// driver (its TCSETS, traced with strace, since a pty keeps only part of
// it), and -v marking a request that came with too little silence.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "line_format.hpp"
#include "raw_peer.hpp"
#include "run_sim.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"
#include "traced_sim.hpp"

namespace qvx::test {
namespace {

using namespace std::chrono_literals;

TEST(SimLine, FrameGapIsThreeAndAHalfCharactersOfTheRealLength) {
  struct Row {
    const char *format;
    std::uint32_t baud;
    double ms;  // 3.5 x (start + data + parity + stop bits) / baud, 1.75 ms above 19,200
  };
  const Row rows[] = {
      {"8N1", 9600, 3.5 * 10 / 9.6},   {"8E1", 9600, 3.5 * 11 / 9.6},  {"8o2", 9600, 3.5 * 12 / 9.6},
      {"7N1", 9600, 3.5 * 9 / 9.6},    {"7E2", 1200, 3.5 * 11 / 1.2},  {"8N1", 19200, 3.5 * 10 / 19.2},
      {"8E1", 19200, 3.5 * 11 / 19.2}, {"8N1", 38400, 1.75},          {"8E2", 115200, 1.75},
  };
  for (const Row &r : rows) {
    sim::LineFormat f;
    ASSERT_TRUE(sim::parse_line_format(r.format, f)) << r.format;
    const double got = std::chrono::duration<double, std::milli>(sim::frame_gap(r.baud, f)).count();
    EXPECT_NEAR(got, r.ms, 1e-6) << r.format << " at " << r.baud;
  }
  sim::LineFormat f;
  for (const char *bad : {"", "8N", "9N1", "6E1", "8X1", "8N3", "8N10", "N81"}) EXPECT_FALSE(sim::parse_line_format(bad, f)) << bad;
}

// The raw end of a pty pair, for frames built here.
Fd raw_line(const std::string &path) {
  Fd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios t{};
  if (!fd || tcgetattr(fd.get(), &t) != 0) return Fd();
  cfmakeraw(&t);
  tcsetattr(fd.get(), TCSANOW, &t);
  return fd;
}

TEST(SimLine, ServesEveryLineFormatOnAPty) {
  for (const char *format : {"8N1", "8E1", "8O1", "8N2", "8E2", "8O2", "7N1", "7E1", "7O1", "7N2", "7E2", "7O2"}) {
    SCOPED_TRACE(format);
    auto pair = PtyPair::open();
    ASSERT_TRUE(pair);
    auto sim = SimProcess::rtu(pair->b(), 9600, {.extra = {"--format", format}});
    ASSERT_TRUE(sim) << "did not start at " << format;
    Fd line = raw_line(pair->a());
    ASSERT_TRUE(line);
    ASSERT_TRUE(send_all(line.get(), rtu(1, pdu_u16(3, 9, 1))));
    EXPECT_EQ(hex(recv_n(line.get(), 7)), hex(rtu(1, {3, 2, 0, 9})));

    // A pty keeps the speed, odd parity and two stop bits of what was set
    // (it forces 8 data bits and no parity).
    Fd look(open(pair->b().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios t{};
    ASSERT_EQ(tcgetattr(look.get(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, format[1] == 'O');
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, format[2] == '2');
  }
}

// The c_cflag of the simulator's last TCSETS call, as strace decodes it.
std::string traced_cflag(const std::string &format, const std::string &tty, const std::string &log) {
  // LeakSanitizer cannot run under ptrace: off for this run of a sanitized build.
  const SimRun run = run_sim("export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\";",
                             {"--rtu", tty, "--baud", "9600", "--format", format, "--seconds", "1"},
                             "strace -v -e trace=ioctl -e signal=none -o '" + log + "'");
  if (run.status != 0) return "(exit " + std::to_string(run.status) + ": " + run.output + ")";
  std::ifstream f(log);
  std::string line, cflag = "(no TCSETS)";
  static const std::regex kSet(R"(TCSETS[W2F]?, \{.*c_cflag=([A-Z0-9|]+),)");
  std::smatch m;
  while (std::getline(f, line))
    if (std::regex_search(line, m, kSet)) cflag = "|" + std::string(m[1]) + "|";
  return cflag;
}

TEST(SimLine, TheDriverIsAskedForTheWholeFormat) {
  auto pair = PtyPair::open();
  ASSERT_TRUE(pair);
  // Its own name: two runs of the suites at once must not share it.
  const std::string log = ::testing::TempDir() + "quorvex-sim-strace-" + std::to_string(::getpid()) + ".log";
  struct Row {
    const char *format;
    std::vector<const char *> set, clear;
  };
  const Row rows[] = {
      {"7O2", {"|B9600|", "|CS7|", "|PARENB|", "|PARODD|", "|CSTOPB|"}, {"|CS8|"}},
      {"8E1", {"|B9600|", "|CS8|", "|PARENB|"}, {"|PARODD|", "|CSTOPB|", "|CS7|"}},
      {"8N2", {"|CS8|", "|CSTOPB|"}, {"|PARENB|", "|PARODD|"}},
  };
  for (const Row &r : rows) {
    const std::string cflag = traced_cflag(r.format, pair->b(), log);
    for (const char *flag : r.set) EXPECT_NE(cflag.find(flag), std::string::npos) << r.format << ": " << cflag;
    for (const char *flag : r.clear) EXPECT_EQ(cflag.find(flag), std::string::npos) << r.format << ": " << cflag;
  }
  std::remove(log.c_str());
}

// -v marks a request that followed the line's last activity (a request or
// the simulator's reply) by less than 3.5 characters: at 1200 baud 8E2 a
// character is 12 bits, 3.5 of them 35 ms.
TEST(SimLine, VerboseMarksARequestThatCameWithTooLittleSilence) {
  auto pair = PtyPair::open();
  ASSERT_TRUE(pair);
  TracedSim sim({"--rtu", pair->b(), "--baud", "1200", "--format", "8E2"});
  ASSERT_TRUE(sim.ready());
  Fd line = raw_line(pair->a());
  ASSERT_TRUE(line);
  const Bytes a = rtu(1, pdu_u16(3, 1, 1)), b = rtu(1, pdu_u16(3, 2, 1));
  const Bytes ra = rtu(1, {3, 2, 0, 1}), rb = rtu(1, {3, 2, 0, 2});
  static const std::regex kShort(R"(  \(short silence: (\d+\.\d) ms\)$)");
  std::smatch m;

  // The first request after a long quiet, then one right behind it.
  std::this_thread::sleep_for(100ms);
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  ASSERT_TRUE(send_all(line.get(), both));
  EXPECT_EQ(hex(recv_n(line.get(), 14)), hex(ra) + hex(rb));
  EXPECT_EQ(traced(sim.next(), "RX"), hex(a));
  EXPECT_EQ(traced(sim.next(), "TX"), hex(ra));
  std::string rx = sim.next();
  ASSERT_TRUE(std::regex_search(rx, m, kShort)) << rx;
  EXPECT_EQ(m[1], "0.0");
  EXPECT_EQ(traced(sim.next(), "TX"), hex(rb));

  // 5 ms after the reply: short, and shown as at least that.
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(send_all(line.get(), a));
  EXPECT_EQ(hex(recv_n(line.get(), 7)), hex(ra));
  rx = sim.next();
  ASSERT_TRUE(std::regex_search(rx, m, kShort)) << rx;
  EXPECT_GE(std::stod(m[1]), 5.0);
  EXPECT_LT(std::stod(m[1]), 35.0);
  sim.next();

  // Well past 35 ms: nothing to mark.
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(send_all(line.get(), b));
  EXPECT_EQ(hex(recv_n(line.get(), 7)), hex(rb));
  EXPECT_EQ(traced(sim.next(), "RX"), hex(b));
}

}  // namespace
}  // namespace qvx::test

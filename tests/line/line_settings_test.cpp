// The line settings the library asks the system for, seen from outside:
// a probe of the public class runs under a preloaded shim that writes down
// every tcsetattr and TIOCSRS485 call. On a pty (whose driver forces 8 data
// bits and no parity and has no RS-485 mode) the request is what can be
// checked; the shim shows it.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/preload.hpp"
#include "support/pty_pair.hpp"

namespace qvx::test {
namespace {

struct Probed {
  std::vector<std::string> steps;  // "connect 1 0": step, result, LastOsError
  std::vector<std::string> calls;  // the shim's lines
};

// Runs the probe on `path` with `args` under the shim.
Probed probe(const std::string &path, const std::vector<std::string> &args, bool rs485_ok = false) {
  // mkstemp writes the chosen name into this array. The empty file is closed at once, because the
  // shim opens the log itself, by name, for each line it adds.
  char log[] = "/tmp/qvx-shim-XXXXXX";
  const int fd = ::mkstemp(log);
  EXPECT_GE(fd, 0);
  ::close(fd);
  ::setenv("ASAN_OPTIONS", asan_options_for_preload().c_str(), 1);
  ::setenv("LD_PRELOAD", QUORVEX_IOCTL_SHIM, 1);
  ::setenv("QVX_SHIM_LOG", log, 1);
  if (rs485_ok) ::setenv("QVX_SHIM_RS485", "ok", 1);
  std::vector<std::string> argv{QUORVEX_LINE_PROBE, path, "19200"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The environment has to be set before the spawn, as the child inherits it. It is cleared right
  // after, so no later child starts under the shim or with RS-485 success left over from this
  // call.
  auto child = ChildProcess::spawn(argv, true);
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("QVX_SHIM_LOG");
  ::unsetenv("QVX_SHIM_RS485");
  Probed r;
  // Callers check `steps` first, so a probe that did not start fails there.
  if (child == nullptr) return r;
  std::string line;
  while (child->read_line(line, std::chrono::seconds(10))) r.steps.push_back(line);
  // The probe exits with 2 on a step it cannot parse, so a mistyped argument fails here. The log
  // is read only after the probe has ended.
  EXPECT_EQ(child->stop(), 0);
  std::ifstream in(log);
  while (std::getline(in, line)) r.calls.push_back(line);
  ::unlink(log);
  return r;
}

// The format bits of the c_cflag a tcsetattr line carries.
unsigned long format_bits(const std::string &call) {
  const auto at = call.find("cflag=");
  // All ones matches no expected format, so a line without a cflag fails the comparison.
  if (at == std::string::npos) return ~0ul;
  // The 6 skips "cflag=". strtoul takes the 0x prefix and stops at the space before iflag; the
  // mask then drops the speed and the other control bits.
  return std::strtoul(call.c_str() + at + 6, nullptr, 16) & (CSIZE | PARENB | PARODD | CSTOPB);
}

// Keeps the order of the calls, which the tests that index the result depend on.
std::vector<std::string> matching(const Probed &r, const std::string &prefix) {
  std::vector<std::string> out;
  for (const std::string &c : r.calls)
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

class LineSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    pair = PtyPair::open();
    ASSERT_NE(pair, nullptr);
  }
  std::unique_ptr<PtyPair> pair;
};

// The checks are on what was asked for: parity sets PARENB, odd parity adds PARODD and a second
// stop bit is CSTOPB, so 7O2 has all three on top of CS7. INPCK, the check of incoming parity,
// must be on exactly when the format has parity.
TEST_F(LineSettings, EachFormatIsAskedForAndAPtyConnectStillStands) {
  struct Case {
    const char *format;  // nullptr: as at load
    unsigned long bits;
    bool parity_checked;
  };
  const Case cases[] = {
      {nullptr, CS8, false},
      {"8E1", CS8 | PARENB, true},
      {"8N2", CS8 | CSTOPB, false},
      {"8O1", CS8 | PARENB | PARODD, true},
      {"7E1", CS7 | PARENB, true},
      {"7O2", CS7 | PARENB | PARODD | CSTOPB, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format == nullptr ? "load" : c.format);
    std::vector<std::string> args;
    if (c.format != nullptr) args = {"format", c.format};
    args.push_back("connect");
    const Probed r = probe(pair->a(), args);
    ASSERT_FALSE(r.steps.empty());
    EXPECT_EQ(r.steps.back(), "connect 1 0");
    const auto sets = matching(r, "tcsetattr");
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(format_bits(sets.front()), c.bits) << sets.front();
    const bool inpck = (std::strtoul(sets.front().substr(sets.front().find("iflag=") + 6).c_str(), nullptr, 16) &
                        INPCK) != 0;
    EXPECT_EQ(inpck, c.parity_checked);
    EXPECT_TRUE(matching(r, "TIOCSRS485").empty()) << "mode 0 makes no call";
  }
}

TEST_F(LineSettings, OutOfRangeFormatsAreRefusedAndChangeNothing) {
  for (const char *bad : {"9N1", "6E1", "8X1", "8e1", "8N3", "8N0"}) {
    SCOPED_TRACE(bad);
    // A good 8E1 goes first, so a refused format that had changed even one field would show in the
    // bits of the connect.
    const Probed r = probe(pair->a(), {"format", "8E1", "format", bad, "connect"});
    ASSERT_EQ(r.steps.size(), 3u);
    EXPECT_EQ(r.steps[1], std::string("format 0 0"));
    const auto sets = matching(r, "tcsetattr");
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(format_bits(sets.front()), static_cast<unsigned long>(CS8 | PARENB));  // still 8E1
  }
}

TEST_F(LineSettings, AFormatIsAppliedAtOnceToAHeldPort) {
  const Probed r = probe(pair->a(), {"connect", "format", "8O2", "ascii", "connect"});
  // The `ascii` step only picks the framing for the next connect and prints no line, so three
  // steps are reported.
  ASSERT_EQ(r.steps.size(), 3u);
  EXPECT_EQ(r.steps[1], "format 1 0");
  const auto sets = matching(r, "tcsetattr");
  ASSERT_EQ(sets.size(), 3u);  // the connect, the held port, the next connect
  EXPECT_EQ(format_bits(sets[0]), static_cast<unsigned long>(CS8));
  EXPECT_EQ(format_bits(sets[1]), static_cast<unsigned long>(CS8 | PARENB | PARODD | CSTOPB));
  // The format outlives the first connect and applies to the ASCII one as well.
  EXPECT_EQ(format_bits(sets[2]), static_cast<unsigned long>(CS8 | PARENB | PARODD | CSTOPB));
}

// struct serial_rs485: SER_RS485_ENABLED 1, RTS_ON_SEND 2, RTS_AFTER_SEND 4.
TEST_F(LineSettings, Rs485IsTheDriversStructAndAPtyRefusesIt) {
  {
    SCOPED_TRACE("a pty has no RS-485 mode: the connect fails with the system's reason");
    const Probed r = probe(pair->a(), {"rs485", "1", "5", "7", "connect"});
    ASSERT_EQ(r.steps.size(), 2u);
    EXPECT_EQ(r.steps[0], "rs485 1 0");  // kept for the connect
    EXPECT_EQ(r.steps[1], "connect 0 " + std::to_string(ENOTTY));
    ASSERT_EQ(matching(r, "TIOCSRS485").size(), 1u);
    // Mode 1 is enabled plus RTS on while sending, 1 + 2 = 0x3; mode 2, below, is enabled plus RTS
    // after sending, 1 + 4 = 0x5. The two delays arrive as they were given.
    EXPECT_EQ(matching(r, "TIOCSRS485")[0], "TIOCSRS485 flags=0x3 before=5 after=7");
  }
  {
    SCOPED_TRACE("a driver that takes it: RTS on while sending, then off while sending");
    // The final `true` makes the shim answer TIOCSRS485 with success, which the pty would not. The
    // second rs485 step finds the port held, so it makes a call of its own at once.
    const Probed r = probe(pair->a(), {"rs485", "1", "0", "0", "connect", "rs485", "2", "1", "2"}, true);
    ASSERT_EQ(r.steps.size(), 3u);
    EXPECT_EQ(r.steps[1], "connect 1 0");
    EXPECT_EQ(r.steps[2], "rs485 1 0");
    const auto calls = matching(r, "TIOCSRS485");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "TIOCSRS485 flags=0x3 before=0 after=0");
    EXPECT_EQ(calls[1], "TIOCSRS485 flags=0x5 before=1 after=2");
  }
  {
    SCOPED_TRACE("on a held pty: refused with ENOTTY, the port kept; out of range: refused untouched");
    const Probed r = probe(pair->a(), {"connect", "rs485", "1", "0", "0", "rs485", "3", "0", "0", "rs485", "0", "0", "0"});
    ASSERT_EQ(r.steps.size(), 4u);
    EXPECT_EQ(r.steps[1], "rs485 0 " + std::to_string(ENOTTY));
    EXPECT_EQ(r.steps[2], "rs485 0 0");
    EXPECT_EQ(r.steps[3], "rs485 1 0");  // mode 0: nothing to ask
    // Only mode 1 reached the system: mode 3 was refused before any call, and mode 0 has none to
    // make.
    EXPECT_EQ(matching(r, "TIOCSRS485").size(), 1u);
  }
}

TEST_F(LineSettings, APortThatWillNotOpenSaysWhy) {
  char file[] = "/tmp/qvx-not-a-tty-XXXXXX";
  const int fd = ::mkstemp(file);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct Case {
    std::string path;
    std::vector<std::string> args;
    int error;
  };
  // The plain file can be opened but is no terminal, hence ENOTTY, where the missing path gives
  // ENOENT. /tmp is a directory, which cannot be opened for writing, hence EISDIR.
  const Case cases[] = {
      {"/dev/qvx-no-such-port", {"connect"}, ENOENT},
      {file, {"connect"}, ENOTTY},
      {file, {"rs485", "1", "0", "0", "connect"}, ENOTTY},
      {"/tmp", {"connect"}, EISDIR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const Probed r = probe(c.path, c.args);
    ASSERT_FALSE(r.steps.empty());
    EXPECT_EQ(r.steps.back(), "connect 0 " + std::to_string(c.error));
  }
  ::unlink(file);
  // A connect that stands clears it.
  const Probed r = probe(pair->a(), {"connect"});
  ASSERT_FALSE(r.steps.empty());
  EXPECT_EQ(r.steps.back(), "connect 1 0");
}

}  // namespace
}  // namespace qvx::test

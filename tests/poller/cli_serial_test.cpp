// The poller on the serial framings: Modbus ASCII on a line and over TCP,
// broadcast writes to unit 0, the line's echo learned before a write, and
// why a port did not open, in the system's words.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.hpp"
#include "port_failure.hpp"
#include "serial/tty_peer.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"
#include "words.hpp"

namespace qvx::test {
namespace {

CliRun quorvex(const std::string &args, const std::string &target, const std::string &after = "") {
  std::vector<std::string> a = split(args);
  a.push_back(target);
  for (std::string &s : split(after)) a.push_back(std::move(s));
  return run_cli(a);
}

bool has_line(const CliRun &r, const std::string &line) {
  return std::find(r.lines.begin(), r.lines.end(), line) != r.lines.end();
}

TEST(PollerAscii, OnALineAndOverTcpAgainstTheSimulator) {
  auto pair = PtyPair::open();
  ASSERT_TRUE(pair);
  SimOptions opt;
  opt.extra = {"--format", "7E1"};
  auto line = SimProcess::ascii(pair->b(), 19200, opt);
  auto tcp = SimProcess::ascii_over_tcp();
  ASSERT_TRUE(line && tcp);
  struct Way {
    std::string args, target;
  };
  const Way ways[] = {{"-m ascii", pair->a()}, {"-m asciitcp -p " + std::to_string(tcp->port()), "127.0.0.1"}};
  for (const Way &w : ways) {
    SCOPED_TRACE(w.args);
    CliRun r = quorvex(w.args + " -1 -r 11 -c 3", w.target);
    EXPECT_EQ(r.code, 0) << r.text();
    EXPECT_EQ(value_lines(r), (std::vector<std::string>{"[11]: 10", "[12]: 11", "[13]: 12"})) << r.text();
    r = quorvex(w.args + " -r 301", w.target, "4321");
    EXPECT_EQ(r.code, 0) << r.text();
    EXPECT_TRUE(has_line(r, "Written 1 references.")) << r.text();
    r = quorvex(w.args + " -1 -q -r 301", w.target);
    EXPECT_EQ(value_lines(r), (std::vector<std::string>{"[301]: 4321"})) << r.text();
    r = quorvex(w.args + " --id", w.target);
    EXPECT_EQ(r.code, 0) << r.text();
    EXPECT_TRUE(has_line(r, "Id    : 0xB4")) << r.text();
  }
  const CliRun r = quorvex("-m ascii -1 -r 1", pair->a());
  EXPECT_EQ(r.lines.at(0), "quorvex: Modbus ASCII " + pair->a() + " at 19200 baud 7E1, slave 1") << r.text();
}

TEST(PollerBroadcast, AWriteToUnitZeroGoesToEveryDeviceAndAReadIsRefused) {
  auto pair = PtyPair::open();
  ASSERT_TRUE(pair);
  auto sim = SimProcess::rtu(pair->b(), 19200);
  ASSERT_TRUE(sim);
  CliRun r = quorvex("-m rtu -a 0 -r 401", pair->a(), "77 78");
  EXPECT_EQ(r.code, 0) << r.text();
  EXPECT_TRUE(has_line(r, "Written 2 references (broadcast: no device acknowledges it).")) << r.text();
  r = quorvex("-m rtu -1 -q -r 401 -c 2", pair->a());
  EXPECT_EQ(value_lines(r), (std::vector<std::string>{"[401]: 77", "[402]: 78"})) << r.text();
  r = quorvex("-m rtu -1 -a 0 -r 401", pair->a());
  EXPECT_EQ(r.code, 2) << r.text();
  ASSERT_FALSE(r.err.empty());
  EXPECT_NE(r.err[0].find("it takes a write, not a read"), std::string::npos) << r.text();
}

// A line that copies every request back, as an RS-485 adapter that hears
// itself does: the acknowledgement of a register write is then two copies.
// The poller reads the register first, which shows the echo, and only then
// writes; where that read finds no answer it sends no write at all.
TEST(PollerEcho, ALineWhoseEchoIsNotKnownIsReadBeforeAWrite) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "a device that answers" : "a silent device");
    auto pair = PtyPair::open();
    ASSERT_TRUE(pair);
    TtyPeer line(pair->b());
    ASSERT_TRUE(line.ok());
    std::vector<Bytes> requests;
    std::thread device([&] {
      for (int i = 0; i < 2; ++i) {
        Bytes req = line.take(8, 3000);
        if (req.size() < 8) return;
        requests.push_back(req);
        Bytes out = req;  // the line's copy
        if (answers && req[1] == 3) {
          const Bytes reply = with_crc({0x01, 0x03, 0x04, 0x00, 0x05, 0x00, 0x06});
          out.insert(out.end(), reply.begin(), reply.end());
        } else if (answers) {
          out.insert(out.end(), req.begin(), req.end());  // the device's acknowledgement: the same bytes
        }
        line.send(out);
      }
    });
    const CliRun r = quorvex("-m rtu -o 0.3 -r 6", pair->a(), "1234");
    device.join();
    if (answers) {
      EXPECT_EQ(r.code, 0) << r.text();
      EXPECT_TRUE(has_line(r, "Written 1 references.")) << r.text();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[0], with_crc({0x01, 0x03, 0x00, 0x05, 0x00, 0x02}));  // the read first
      EXPECT_EQ(requests[1], with_crc({0x01, 0x06, 0x00, 0x05, 0x04, 0xD2}));
    } else {
      EXPECT_EQ(r.code, 1) << r.text();
      ASSERT_FALSE(r.err.empty());
      EXPECT_NE(r.err.back().find("write not sent: the line's echo is not known"), std::string::npos) << r.text();
      EXPECT_EQ(requests.size(), 1u) << "a write went out";
    }
  }
}

TEST(PollerEcho, DeclaredEchoNeedsNoRead) {
  auto pair = PtyPair::open();
  ASSERT_TRUE(pair);
  TtyPeer line(pair->b());
  std::vector<Bytes> requests;
  std::thread device([&] {
    Bytes req = line.take(8, 3000);
    requests.push_back(req);
    line.send(req);  // a clean line: one copy, the device's
  });
  const CliRun r = quorvex("-m rtu --no-echo -r 6", pair->a(), "1234");
  device.join();
  EXPECT_EQ(r.code, 0) << r.text();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][1], 6);
}

TEST(PollerPorts, APortThatWillNotOpenSaysWhy) {
  char file[] = "/tmp/qvx-poller-file-XXXXXX";
  const int fd = ::mkstemp(file);
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto pair = PtyPair::open();
  ASSERT_TRUE(pair);
  struct Row {
    std::string args, target, says;
  };
  const Row rows[] = {
      {"-m rtu -1", "/dev/qvx-no-such-port", "no such device: /dev/qvx-no-such-port"},
      {"-m ascii -1", file, std::string("not a serial port: ") + file},
      {"-m rtu -1 -R", pair->a(), "not a serial port: " + pair->a() + " (or one without the RS-485 mode"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.args + " " + row.target);
    const CliRun r = quorvex(row.args, row.target);
    EXPECT_EQ(r.code, 1) << r.text();
    ASSERT_FALSE(r.err.empty());
    EXPECT_NE(r.err.back().find(row.says), std::string::npos) << r.text();
  }
  ::unlink(file);
  // Root opens any port, so the dialout advice is shown from the words alone.
  EXPECT_EQ(cli::port_failure("/dev/ttyUSB0", EACCES),
            "permission denied: /dev/ttyUSB0 (add the user to the dialout group)");
}

}  // namespace
}  // namespace qvx::test

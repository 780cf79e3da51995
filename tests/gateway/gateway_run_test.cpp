// quorvex-gateway as a user runs it: against the simulator on every network
// link and on a serial line shared by two units, against a libmodbus slave
// whose map the test fills, with a mosquitto broker of the test's own
// (sets reaching the device, the last will of a gateway that dies, a clean
// stop, a broker that goes away and comes back), metrics over HTTP, and a
// config with mistakes that starts nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/serial.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "broker.hpp"
#include "gateway_process.hpp"
#include "support/modbus_slave.hpp"
#include "support/preload.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"
#include "support/test_pki.hpp"
#include "temp_dir.hpp"

namespace qvx::gw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::GatewayProcess;
using test::Received;

// Each test starts the device side first, because its port or pty path goes into the link of the
// TOML config that write puts in the temporary directory. The gateway then runs as a process of
// its own in one of two ways. With --once, run_gateway gives back the exit code and the output
// lines, which by_topic turns into records to compare. Tests of a running gateway start a
// GatewayProcess instead and watch it through a broker subscriber, its log lines or its metrics
// port, then end it with stop.
class GatewayRun : public test::TempDirTest {
 protected:
  // The stream is a temporary that is destroyed at the end of its statement, so the text is
  // flushed and the file closed before the path is returned and a gateway can open it. A second
  // call with the same name replaces the file.
  std::string write(const std::string &name, const std::string &text) {
    const std::string p = dir_ + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  // Ends with a newline so that a [gateway] or [[device]] table can be appended directly. The
  // short reconnect delays let a gateway come back well within the 10 s the tests wait, and the
  // queue file is the same for each gateway started from this table in one test.
  std::string mqtt_table(std::uint16_t port) const {
    return "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(port) +
           "\nreconnect_min_ms = 50\nreconnect_max_ms = 200\nkeepalive_s = 5\nqueue_file = \"" + dir_ + "/queue.db\"\n";
  }
};

// The JSON lines of the output by topic (the last record of each).
std::map<std::string, json> by_topic(const std::vector<std::string> &lines) {
  std::map<std::string, json> out;
  for (const std::string &l : lines) {
    // The output mixes records with plain messages to the operator; a line that does not open with
    // a brace is such a message.
    if (l.empty() || l[0] != '{') continue;
    // With exceptions off, a line that does not parse gives a discarded value, which the is_object
    // test below drops.
    const json j = json::parse(l, nullptr, false);
    if (j.is_object() && j.contains("topic")) out[j["topic"]] = j;
  }
  return out;
}

// The payload once the last message the subscriber holds is on `topic`; ""
// when none comes within 10 s.
std::string next_on(test::Subscriber &sub, const std::string &topic) {
  // The condition looks at the last message alone, so records on other topics that come first are
  // passed over. On a timeout until still returns what it holds, which is why the topic is checked
  // again before the payload is used.
  const auto got = sub.until([&](const std::vector<Received> &g) { return !g.empty() && g.back().topic == topic; }, 10s);
  return got.empty() || got.back().topic != topic ? std::string() : got.back().payload;
}

// Gives one [[device.point]] table; rest is raw TOML. TOML attaches it to the latest [[device]],
// so a device's own keys must all be written before its first point, or they would become keys of
// the point.
std::string point(const std::string &name, const std::string &rest) {
  return "[[device.point]]\nname = \"" + name + "\"\n" + rest + "\n";
}

TEST_F(GatewayRun, OncePollsTheSimulatorOnEveryNetworkLink) {
  auto tcp = qvx::test::SimProcess::tcp();
  auto rtutcp = qvx::test::SimProcess::rtu_over_tcp();
  auto udp = qvx::test::SimProcess::udp();
  ASSERT_TRUE(tcp && rtutcp && udp);
  // The simulator's map: holding i holds i, input i holds 0xFFFF - i, coil i
  // is on when i % 3 == 0, discrete input i is i & 1.
  const std::string pts = point("h100", "address = 100") + point("pair", "address = 200\ntype = \"int32\"") +
                          point("in5", "table = \"input\"\naddress = 5") +
                          point("scaled", "address = 300\nscale = 0.1\noffset = -10") +
                          point("c3", "table = \"coil\"\naddress = 3") + point("c4", "table = \"coil\"\naddress = 4") +
                          point("d7", "table = \"discrete\"\naddress = 7") +
                          point("top", "address = 65534");  // the image's last register, alone
  // The prefix replaces the default first level of the topics, so records are looked up under p/
  // here and under quorvex/ in the tests that set none.
  std::string cfg = "[gateway]\nprefix = \"p\"\n";
  for (const auto &[name, url] : {std::pair<std::string, std::string>{"tcp", "tcp://127.0.0.1:" + std::to_string(tcp->port())},
                                  {"rtutcp", "rtutcp://127.0.0.1:" + std::to_string(rtutcp->port())},
                                  {"udp", "udp://[::1]:" + std::to_string(udp->port())}})
    cfg += "[[device]]\nname = \"" + name + "\"\nlink = \"" + (name == "udp" ? "udp://127.0.0.1:" + std::to_string(udp->port()) : url) + "\"\n" + pts;
  std::vector<std::string> lines;
  // Exit code 0 means that all three devices were read; the tests below with a failing point or
  // device expect 1.
  EXPECT_EQ(test::run_gateway({"--once", write("gw.toml", cfg)}, lines), 0);
  const auto got = by_topic(lines);
  for (const char *dev : {"tcp", "rtutcp", "udp"}) {
    // Names the device in a failure message, as the same checks run for all three links.
    SCOPED_TRACE(dev);
    const std::string p = std::string("p/") + dev + "/";
    // A missing first record ends the test here with a clear message. For the later topics at()
    // would throw, which also fails the test.
    ASSERT_TRUE(got.count(p + "h100"));
    EXPECT_EQ(got.at(p + "h100")["v"], 100);
    EXPECT_EQ(got.at(p + "h100")["q"], "good");
    // Two registers make one int32 with the high word first by default: 200 * 65536 + 201 =
    // 13107401.
    EXPECT_EQ(got.at(p + "pair")["v"], (200 << 16) | 201);
    EXPECT_EQ(got.at(p + "in5")["v"], 0xFFFF - 5);
    // Scale is applied before offset: 300 * 0.1 - 10 = 20. The other order would give 29.
    EXPECT_DOUBLE_EQ(got.at(p + "scaled")["v"].get<double>(), 20.0);
    // 3 % 3 is 0, so coil 3 is on; 4 % 3 is 1, so coil 4 is off. Both come out as the numbers 1
    // and 0, not as JSON booleans.
    EXPECT_EQ(got.at(p + "c3")["v"], 1);
    EXPECT_EQ(got.at(p + "c4")["v"], 0);
    EXPECT_EQ(got.at(p + "d7")["v"], 1);
    EXPECT_EQ(got.at(p + "top")["v"], 65534);
    // In the --once output availability is a record with the word in v, whereas on the broker the
    // payload is the bare word.
    EXPECT_EQ(got.at(p + "$availability")["v"], "online");
  }
}

// Modbus/TCP Security: the simulator asks for a client certificate from its
// CA. A device whose CA file is another CA's refuses the simulator's
// certificate: its points fail with the TLS reason and the library's words,
// and the operator is told once.
TEST_F(GatewayRun, TlsDevicesAndOneThatTrustsAnotherCa) {
#if !QUORVEX_TEST_TLS
  // GTEST_SKIP returns from the test, so the code below is still compiled in such a build but does
  // not run.
  GTEST_SKIP() << "the library is built without TLS";
#endif
  auto pki = qvx::test::TestPki::make();
  auto other = qvx::test::TestPki::make();
  ASSERT_TRUE(pki && other);
  // The certificate carries both names because one device connects to localhost and the other to
  // 127.0.0.1. A refusal of the second is then due to its CA and not to a host name that does not
  // match.
  const auto server = pki->server("srv", {"localhost", "127.0.0.1"});
  const auto client = pki->client("gw", "operator");
  ASSERT_TRUE(server && client);
  qvx::test::SimOptions opt;
  opt.extra = {"--ca", pki->ca_file(), "--cert", server.cert, "--key", server.key};
  auto sim = qvx::test::SimProcess::tls(opt);
  ASSERT_TRUE(sim);
  const std::string port = std::to_string(sim->port());
  // The client certificate and key stand in [defaults] and so serve both devices; each device
  // names its own CA file. The second presents a good client certificate, which leaves the CA as
  // the cause of its failure.
  const std::string cfg = "[defaults]\ncert_file = \"" + client.cert + "\"\nkey_file = \"" + client.key + "\"\n" +
                          "[[device]]\nname = \"plc\"\nlink = \"tls://localhost:" + port + "\"\nca_file = \"" + pki->ca_file() +
                          "\"\n" + point("r", "address = 7") + point("c", "table = \"coil\"\naddress = 3") +
                          "[[device]]\nname = \"stranger\"\nlink = \"tls://127.0.0.1:" + port + "\"\nca_file = \"" +
                          other->ca_file() + "\"\n" + point("r", "address = 7");
  std::vector<std::string> lines;
  // One failed device is enough for exit code 1, even though the other was read in full.
  EXPECT_EQ(test::run_gateway({"--once", write("gw.toml", cfg)}, lines), 1);
  const auto got = by_topic(lines);
  ASSERT_TRUE(got.count("quorvex/plc/r") && got.count("quorvex/stranger/r"));
  EXPECT_EQ(got.at("quorvex/plc/r")["v"], 7);
  EXPECT_EQ(got.at("quorvex/plc/r")["q"], "good");
  EXPECT_EQ(got.at("quorvex/plc/c")["v"], 1);
  // The record of a failed point is still printed: q says failed, reason holds the short class of
  // the error and detail the full words.
  const json &bad = got.at("quorvex/stranger/r");
  EXPECT_EQ(bad["q"], "failed");
  EXPECT_EQ(bad["reason"], "Tls");
  EXPECT_EQ(bad["detail"], "TLS: unknown CA");
  // The line is compared whole, with link, device name and reason, so a change in the wording
  // shows up here.
  const std::string told = "quorvex-gateway: tls://127.0.0.1:" + port + " (stranger): not connected: TLS: unknown CA";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), told), 1) << "the operator is told once";
}

TEST_F(GatewayRun, TwoUnitsShareOneSerialLineAndASilentOneFailsAlone) {
  auto ptys = qvx::test::PtyPair::open();
  ASSERT_TRUE(ptys);
  // The simulator holds one end of the pty pair and the gateway opens the other, as if a cable
  // joined them.
  auto sim = qvx::test::SimProcess::rtu(ptys->a(), 19200);  // answers unit 1 only
  ASSERT_TRUE(sim);
  // Both devices use exactly this link text, which is how two units come to share one line.
  const std::string link = "rtu://" + ptys->b() + "?baud=19200&parity=N";
  // The second device's reply timeout of 100 ms keeps the wait for the silent unit short, and it
  // must not spoil the answers of unit 1 on the same line.
  const std::string cfg = "[[device]]\nname = \"u1\"\nlink = \"" + link + "\"\nunit = 1\n" + point("r", "address = 7") +
                          point("f", "address = 1002\ntype = \"float\"") +
                          "[[device]]\nname = \"u2\"\nlink = \"" + link + "\"\nunit = 2\nreply_timeout_ms = 100\n" +
                          point("r", "address = 7");
  std::vector<std::string> lines;
  EXPECT_EQ(test::run_gateway({"--once", write("gw.toml", cfg)}, lines), 1);  // not every device was read
  const auto got = by_topic(lines);
  ASSERT_TRUE(got.count("quorvex/u1/r"));
  EXPECT_EQ(got.at("quorvex/u1/r")["v"], 7);
  EXPECT_EQ(got.at("quorvex/u1/r")["q"], "good");
  ASSERT_TRUE(got.count("quorvex/u2/r"));
  EXPECT_EQ(got.at("quorvex/u2/r")["q"], "failed");
  // Nobody answers for unit 2, so its failure is a timeout and not an exception from a device.
  EXPECT_EQ(got.at("quorvex/u2/r")["reason"], "Timeout");
}

TEST_F(GatewayRun, ModbusAsciiOnALineAndOverTcp) {
  auto ptys = qvx::test::PtyPair::open();
  ASSERT_TRUE(ptys);
  qvx::test::SimOptions opt;
  // The gateway's link below gives the baud rate alone, so its own ASCII defaults choose the
  // character format. A pty carries the bytes whatever the format, so a mismatch would not show
  // here; the next test looks at the format itself.
  opt.extra = {"--format", "7E1"};
  auto line = qvx::test::SimProcess::ascii(ptys->a(), 9600, opt);
  auto tcp = qvx::test::SimProcess::ascii_over_tcp();
  ASSERT_TRUE(line && tcp);
  const std::string pts = point("h100", "address = 100") + point("pair", "address = 200\ntype = \"int32\"") +
                          point("in5", "table = \"input\"\naddress = 5") + point("c3", "table = \"coil\"\naddress = 3") +
                          point("d7", "table = \"discrete\"\naddress = 7");
  // The same points are read over the line and over TCP, so one set of checks serves both.
  const std::string cfg = "[[device]]\nname = \"line\"\nlink = \"ascii://" + ptys->b() + "?baud=9600\"\n" + pts +
                          "[[device]]\nname = \"conv\"\nlink = \"asciitcp://127.0.0.1:" + std::to_string(tcp->port()) + "\"\n" + pts;
  std::vector<std::string> lines;
  EXPECT_EQ(test::run_gateway({"--once", write("gw.toml", cfg)}, lines), 0);
  const auto got = by_topic(lines);
  for (const char *dev : {"line", "conv"}) {
    SCOPED_TRACE(dev);
    const std::string p = std::string("quorvex/") + dev + "/";
    ASSERT_TRUE(got.count(p + "h100"));
    EXPECT_EQ(got.at(p + "h100")["v"], 100);
    EXPECT_EQ(got.at(p + "pair")["v"], (200 << 16) | 201);
    EXPECT_EQ(got.at(p + "in5")["v"], 0xFFFF - 5);
    EXPECT_EQ(got.at(p + "c3")["v"], 1);
    EXPECT_EQ(got.at(p + "d7")["v"], 1);
  }
}

// The character and RS-485 mode the gateway asks the driver for, written
// down by a shim around tcsetattr and ioctl (a pty keeps neither parity nor
// 7 data bits, and has no RS-485 mode: the shim says yes to TIOCSRS485).
// The flags are the kernel's struct serial_rs485.
TEST_F(GatewayRun, TheDriverIsAskedForTheLinksFormatAndRs485Mode) {
  // One link, the simulator that answers it, and the mode bits and RS-485 flags the driver must be
  // asked for.
  struct Case {
    std::string scheme_and_query;  // around the pty's path
    const char *sim_framing, *sim_format;
    // The part of c_cflag that holds the character format: size, parity and stop bits.
    unsigned long bits;
    int rs485_flags;  // -1: no call
  };
  // In the second link parity=O gives PARENB with PARODD, stop=2 gives CSTOPB, and ASCII gives
  // CS7. In the third parity=N clears both parity bits, and inverted moves RTS from on-send to
  // after-send.
  const Case cases[] = {
      {"rtu://%?baud=9600", "--rtu", "8E1", CS8 | PARENB, -1},  // RTU's default, RS-485 left as it is
      {"ascii://%?baud=9600&parity=O&stop=2&rs485=on", "--ascii", "7O2", CS7 | PARENB | PARODD | CSTOPB,
       SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND},
      {"rtu://%?parity=N&stop=2&rs485=inverted", "--rtu", "8N2", CS8 | CSTOPB, SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scheme_and_query);
    // A fresh pair for each case, so no settings are left over from the one before.
    auto ptys = qvx::test::PtyPair::open();
    ASSERT_TRUE(ptys);
    qvx::test::SimOptions opt;
    opt.extra = {"--format", c.sim_format};
    auto sim = std::string(c.sim_framing) == "--rtu" ? qvx::test::SimProcess::rtu(ptys->a(), 19200, opt)
                                                     : qvx::test::SimProcess::ascii(ptys->a(), 19200, opt);
    ASSERT_TRUE(sim);
    std::string link = c.scheme_and_query;
    link.replace(link.find('%'), 1, ptys->b());
    const std::string log = dir_ + "/shim.log";
    // All cases share one log path. Removing the file first keeps the calls of an earlier case out
    // of this one's checks; in the first case there is nothing to remove and the result is
    // ignored.
    std::remove(log.c_str());
    std::vector<std::string> lines;
    // The extra environment goes to the gateway, so the simulator runs without the shim.
    // AddressSanitizer normally insists on being the first library loaded, hence its own options
    // beside LD_PRELOAD.
    EXPECT_EQ(test::run_gateway({"--once", write("gw.toml", "[[device]]\nname = \"d\"\nlink = \"" + link + "\"\n" +
                                                                point("r", "address = 7"))},
                                lines, 20s, {"LD_PRELOAD=" QUORVEX_IOCTL_SHIM, "ASAN_OPTIONS=" + qvx::test::asan_options_for_preload(),
                                             "QVX_SHIM_LOG=" + log, "QVX_SHIM_RS485=ok"}),
              0);
    const auto got = by_topic(lines);
    ASSERT_TRUE(got.count("quorvex/d/r"));
    EXPECT_EQ(got.at("quorvex/d/r")["v"], 7);
    std::ifstream in(log);
    std::vector<std::string> sets, rs485;
    for (std::string l; std::getline(in, l);) {
      // rfind with position 0 can match only at the start of the line, which makes it a test for a
      // prefix.
      if (l.rfind("tcsetattr", 0) == 0) sets.push_back(l);
      if (l.rfind("TIOCSRS485", 0) == 0) rs485.push_back(l);
    }
    ASSERT_FALSE(sets.empty());
    // The first tcsetattr is the one that sets the port up for the link. The 6 skips the length of
    // "cflag=" and the value is read as hexadecimal.
    const unsigned long cflag = std::strtoul(sets.front().c_str() + sets.front().find("cflag=") + 6, nullptr, 16);
    // The mask drops the speed and control bits, which are not under test. CSIZE covers the whole
    // size field, so CS7 and CS8 are told apart.
    EXPECT_EQ(cflag & (CSIZE | PARENB | PARODD | CSTOPB), c.bits) << sets.front();
    if (c.rs485_flags < 0) {
      // The text after the check is evaluated only when it fails, so front() is not called on an
      // empty vector.
      EXPECT_TRUE(rs485.empty()) << rs485.front();
    } else {
      char want[64];
      // For rs485=on the flags are 1 | 2, printed as 0x3; for inverted they are 1 | 4, printed as
      // 0x5.
      std::snprintf(want, sizeof want, "TIOCSRS485 flags=%#x before=0 after=0", static_cast<unsigned>(c.rs485_flags));
      // Comparing the whole vector also demands that the mode was set exactly once.
      EXPECT_EQ(rs485, std::vector<std::string>{want});
    }
  }
}

// A port that does not open is named in the system's words, in its points'
// records and to the operator: a path with no device, a file that is no
// tty, and a pty (which has no RS-485 mode) asked for one.
TEST_F(GatewayRun, APortThatWillNotOpenSaysWhy) {
  auto ptys = qvx::test::PtyPair::open();
  ASSERT_TRUE(ptys);
  // An empty regular file: it exists and can be opened, but it refuses the terminal calls.
  const std::string file = write("not-a-tty", "");
  const std::string missing = "/dev/qvx-no-such-port";
  const std::string cfg = "[[device]]\nname = \"gone\"\nlink = \"rtu://" + missing + "\"\n" + point("r", "address = 1") +
                          "[[device]]\nname = \"file\"\nlink = \"ascii://" + file + "\"\n" + point("r", "address = 1") +
                          "[[device]]\nname = \"no485\"\nlink = \"rtu://" + ptys->b() + "?rs485=on\"\n" + point("r", "address = 1");
  std::vector<std::string> lines;
  EXPECT_EQ(test::run_gateway({"--once", write("gw.toml", cfg)}, lines), 1);
  const auto got = by_topic(lines);
  // The missing path gets words of its own. The regular file and the pty without RS-485 share the
  // "not a serial port" text, and the pty's adds the option that may be to blame.
  const std::pair<std::string, std::string> want[] = {
      {"gone", "no such device: " + missing},
      {"file", "not a serial port: " + file},
      {"no485", "not a serial port: " + ptys->b() + " (or one without the RS-485 mode rs485=on asks for)"},
  };
  for (const auto &[dev, words] : want) {
    SCOPED_TRACE(dev);
    ASSERT_TRUE(got.count("quorvex/" + dev + "/r"));
    const json &rec = got.at("quorvex/" + dev + "/r");
    EXPECT_EQ(rec["q"], "failed");
    // All three count as NotFound; the detail is what tells them apart.
    EXPECT_EQ(rec["reason"], "NotFound");
    EXPECT_EQ(rec["detail"], words);
    // The operator's line gives scheme and path without the query, so ?rs485=on does not appear in
    // it.
    const std::string scheme = dev == "file" ? "ascii://" : "rtu://";
    const std::string path = dev == "gone" ? missing : dev == "file" ? file : ptys->b();
    // Exactly one such line for each device.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "quorvex-gateway: " + scheme + path + " (" + dev + "): not connected: " + words),
              1);
  }
}

// A libmodbus slave with 100 of each; what the test puts in its map is the oracle.
modbus_mapping_t *small_map() {
  // The counts are coils, discrete inputs, holding registers and input registers, in that order,
  // and libmodbus sets them all to zero. Valid addresses run from 0 to 99.
  modbus_mapping_t *m = modbus_mapping_new(100, 100, 100, 100);
  m->tab_registers[10] = 0x0000;  // 21.5f low word first (CDAB): 0x41AC0000
  m->tab_registers[11] = 0x41AC;
  // Registers are unsigned 16-bit words: 65536 - 2 = 0xFFFE. Read as int16 with scale 0.5 it
  // becomes -1.
  m->tab_registers[20] = 0xFFFE;  // -2
  m->tab_input_registers[3] = 1234;
  m->tab_bits[4] = 1;
  return m;
}

TEST_F(GatewayRun, ALibmodbusSlavesMapAndItsRefusals) {
  modbus_mapping_t *map = small_map();
  // Address 99 is the last of the 100; reading 99 and 100 runs past the map, while 98 and 99 fit.
  map->tab_registers[99] = 99;
  map->tab_input_registers[99] = 199;
  auto slave = qvx::test::ModbusSlave::tcp(map);
  ASSERT_TRUE(slave);
  // A lone register at the end of the map: the pair that starts there is
  // refused, the pair that ends there is asked for instead.
  const std::string cfg = "[[device]]\nname = \"m\"\nlink = \"tcp://127.0.0.1:" + std::to_string(slave->port()) + "\"\n" +
                          point("last", "address = 99") + point("inlast", "table = \"input\"\naddress = 99") +
                          point("sp", "address = 10\ntype = \"float\"\norder = \"CDAB\"") +
                          point("neg", "address = 20\ntype = \"int16\"\nscale = 0.5") +
                          point("in", "table = \"input\"\naddress = 3") + point("k", "table = \"coil\"\naddress = 4") +
                          point("past", "address = 150");  // past the slave's 100 registers: exception 02
  std::vector<std::string> lines;
  // The point past the map makes the exit code 1, though the other points were read.
  EXPECT_EQ(test::run_gateway({"--once", write("gw.toml", cfg)}, lines), 1);
  const auto got = by_topic(lines);
  // CDAB puts register 11 in front of register 10: 0x41AC and 0x0000 make 0x41AC0000, which is
  // 21.5.
  EXPECT_EQ(got.at("quorvex/m/sp")["v"], 21.5);
  EXPECT_EQ(got.at("quorvex/m/neg")["v"], -1);
  EXPECT_EQ(got.at("quorvex/m/in")["v"], 1234);
  EXPECT_EQ(got.at("quorvex/m/k")["v"], 1);
  EXPECT_EQ(got.at("quorvex/m/last")["v"], 99);
  EXPECT_EQ(got.at("quorvex/m/inlast")["v"], 199);
  EXPECT_EQ(got.at("quorvex/m/past")["q"], "failed");
  EXPECT_EQ(got.at("quorvex/m/past")["reason"], "Exception");
  // The device's own exception code is passed on: 2 is Modbus's illegal data address.
  EXPECT_EQ(got.at("quorvex/m/past")["exception"], 2);
  EXPECT_EQ(got.at("quorvex/m/$availability")["v"], "online");  // the other requests were answered
}

TEST_F(GatewayRun, AConfigWithMistakesStartsNothing) {
  const std::string path = write("bad.toml", "[[device]]\nname = \"d\"\nlink = \"tcp://127.0.0.1:1\"\nperiod_ms = 0\n" +
                                                 point("p", "address = 1\ntype = \"flaot\""));
  std::vector<std::string> lines;
  EXPECT_EQ(test::run_gateway({path}, lines), 1);
  // Both mistakes are reported in one run, with a summary after them. The assertion also guards
  // the indexing below.
  ASSERT_EQ(lines.size(), 3u);
  // The place is given as file, line and path of the key, with devices and points counted from 1.
  // The upper limit of 86400000 ms is one day.
  EXPECT_EQ(lines[0], path + ":4: device[1].period_ms: must be a whole number from 1 to 86400000");
  // Only the start is compared, so the message may go on after the unknown word.
  EXPECT_EQ(lines[1].rfind(path + ":8: device[1].point[1].type: unknown type 'flaot'", 0), 0u);
  EXPECT_EQ(lines[2], "quorvex-gateway: 2 errors in " + path + ": nothing started");
  // Shard 4 of 3 does not exist. A bad argument gives 2, which sets it apart from the 1 for a bad
  // config.
  EXPECT_EQ(test::run_gateway({"--shard", "4/3", path}, lines), 2);
}

TEST_F(GatewayRun, SetsThroughTheBrokerReachTheDevice) {
  auto broker = test::Broker::start(dir_);
  ASSERT_TRUE(broker);
  // The test keeps this pointer, so it can look at the slave's registers directly instead of
  // asking the gateway.
  modbus_mapping_t *map = small_map();
  auto slave = qvx::test::ModbusSlave::tcp(map);
  ASSERT_TRUE(slave);
  // Subscribed before the gateway starts, so its first messages are seen.
  auto sub = test::Subscriber::start(broker->port(), "quorvex/#", "sets");
  ASSERT_TRUE(sub);
  const std::string cfg = mqtt_table(broker->port()) + "[[device]]\nname = \"m\"\nlink = \"tcp://127.0.0.1:" +
                          std::to_string(slave->port()) + "\"\nperiod_ms = 100\n" +
                          point("sp", "address = 10\ntype = \"float\"\norder = \"CDAB\"\nwritable = true\nmax = 50") +
                          point("k", "table = \"coil\"\naddress = 4\nwritable = true") + point("ro", "address = 30");
  auto gw = GatewayProcess::start({write("gw.toml", cfg)});
  ASSERT_TRUE(gw);
  auto wait = [&](const std::string &topic) { return next_on(*sub, topic); };
  // Waits until the gateway is on the broker and the device has answered. The sets are not
  // retained, so one published before the gateway had subscribed would be lost.
  ASSERT_EQ(wait("quorvex/m/$availability"), "online");
  ASSERT_TRUE(test::publish(broker->port(), "quorvex/m/sp/set", "42.25"));
  // next_on gives an empty string on a timeout and json::parse throws on that, so a missing result
  // fails the test. The result must be awaited before the map is read, as the write happens in
  // another process.
  EXPECT_EQ(json::parse(wait("quorvex/m/sp/set/result"))["ok"], true);
  EXPECT_EQ(map->tab_registers[10], 0x0000);  // 42.25f is 0x42290000, low word first
  EXPECT_EQ(map->tab_registers[11], 0x4229);
  EXPECT_EQ(json::parse(wait("quorvex/m/sp"))["v"], 42.25);  // read back
  ASSERT_TRUE(test::publish(broker->port(), "quorvex/m/k/set", "false"));
  EXPECT_EQ(json::parse(wait("quorvex/m/k/set/result"))["ok"], true);
  EXPECT_EQ(map->tab_bits[4], 0);
  // Three reasons to refuse: 51 is above the maximum of 50, a JSON string is no number, and ro is
  // not writable.
  for (const auto &[topic, payload] : std::vector<std::pair<std::string, std::string>>{
           {"quorvex/m/sp/set", "51"}, {"quorvex/m/sp/set", "\"warm\""}, {"quorvex/m/ro/set", "1"}}) {
    ASSERT_TRUE(test::publish(broker->port(), topic, payload));
    const json r = json::parse(wait(topic + "/result"));
    EXPECT_EQ(r["ok"], false) << topic << " " << payload;
  }
  // Had 51 been written, this word would be 0x424C.
  EXPECT_EQ(map->tab_registers[11], 0x4229);  // nothing written by the refused sets
  EXPECT_EQ(gw->stop(), 0);
}

// A device that takes only "write multiple registers" refuses function code
// 6: a one-register set reaches it only from a device with write_multiple.
TEST_F(GatewayRun, WriteMultipleSetsOneRegisterWithFunctionCode16) {
  auto broker = test::Broker::start(dir_);
  ASSERT_TRUE(broker);
  modbus_mapping_t *map = small_map();
  // Both devices below talk to this one slave, which refuses single-register writes.
  auto slave = qvx::test::ModbusSlave::tcp(map, {.refuse_fc6 = true});
  ASSERT_TRUE(slave);
  auto sub = test::Subscriber::start(broker->port(), "quorvex/#", "sets16");
  ASSERT_TRUE(sub);
  // These keys belong to the device table, so they are placed before the point in both devices.
  const std::string link = "link = \"tcp://127.0.0.1:" + std::to_string(slave->port()) + "\"\nperiod_ms = 100\n";
  const std::string cfg = mqtt_table(broker->port()) + "[[device]]\nname = \"plain\"\n" + link +
                          point("r", "address = 5\ntype = \"int16\"\nwritable = true") +
                          "[[device]]\nname = \"multi\"\nunit = 2\nwrite_multiple = true\n" + link +
                          point("r", "address = 6\ntype = \"int16\"\nwritable = true");
  auto gw = GatewayProcess::start({write("gw.toml", cfg)});
  ASSERT_TRUE(gw);
  auto wait = [&](const std::string &topic) { return next_on(*sub, topic); };
  ASSERT_EQ(wait("quorvex/multi/$availability"), "online");
  ASSERT_TRUE(test::publish(broker->port(), "quorvex/multi/r/set", "-7"));
  EXPECT_EQ(json::parse(wait("quorvex/multi/r/set/result"))["ok"], true);
  // -7 as a 16-bit word is 65536 - 7 = 65529, or 0xFFF9.
  EXPECT_EQ(map->tab_registers[6], 0xFFF9);
  ASSERT_TRUE(test::publish(broker->port(), "quorvex/plain/r/set", "9"));
  // Without write_multiple the set goes out as function code 6 and the slave's refusal comes back
  // as a failed result. The register keeps the zero it was created with.
  EXPECT_EQ(json::parse(wait("quorvex/plain/r/set/result"))["ok"], false);
  EXPECT_EQ(map->tab_registers[5], 0);
  EXPECT_EQ(gw->stop(), 0);
}

TEST_F(GatewayRun, AKilledGatewayGoesOfflineByItsWillAndAStoppedOneSaysSo) {
  auto broker = test::Broker::start(dir_);
  ASSERT_TRUE(broker);
  auto sim = qvx::test::SimProcess::tcp();
  ASSERT_TRUE(sim);
  auto sub = test::Subscriber::start(broker->port(), "quorvex/#", "will");
  ASSERT_TRUE(sub);
  const std::string cfg = mqtt_table(broker->port()) + "[gateway]\nname = \"g\"\n[[device]]\nname = \"s\"\nlink = \"tcp://127.0.0.1:" +
                          std::to_string(sim->port()) + "\"\nperiod_ms = 50\n" + point("c", "address = 1000");
  const std::string path = write("gw.toml", cfg);
  // Unlike next_on this also compares the payload, since online and offline arrive on the same
  // topic.
  auto last_on = [&](const std::string &topic, const std::string &payload) {
    const auto got = sub->until([&](const std::vector<Received> &g) {
      return !g.empty() && g.back().topic == topic && g.back().payload == payload;
    }, 10s);
    return !got.empty() && got.back().topic == topic && got.back().payload == payload;
  };
  auto gw = GatewayProcess::start({path});
  ASSERT_TRUE(last_on("quorvex/$gateway/g/availability", "online"));
  // The process gets no chance to publish anything, so the offline message that follows can only
  // come from the broker.
  gw->kill_now();
  EXPECT_TRUE(last_on("quorvex/$gateway/g/availability", "offline"));  // the broker's will
  // The result is ignored, as a killed process has no clean exit to check.
  gw->stop();

  // The second gateway uses the same config file, and so the same name and queue file. It must
  // announce the device as online again before the clean stop is tried.
  gw = GatewayProcess::start({path});
  ASSERT_TRUE(last_on("quorvex/s/$availability", "online"));
  EXPECT_EQ(gw->stop(), 0);  // SIGTERM
  // The device's offline is awaited first, then the gateway's own.
  EXPECT_TRUE(last_on("quorvex/s/$availability", "offline"));
  EXPECT_TRUE(last_on("quorvex/$gateway/g/availability", "offline"));
}

TEST_F(GatewayRun, ABrokerThatGoesAwayLosesNoValue) {
  auto broker = test::Broker::start(dir_);
  ASSERT_TRUE(broker);
  auto sim = qvx::test::SimProcess::tcp();
  ASSERT_TRUE(sim);
  // Only the point's topic is subscribed, so each message is a JSON record with a time in it.
  auto sub = test::Subscriber::start(broker->port(), "quorvex/s/c", "outage");
  ASSERT_TRUE(sub);
  // With publish set to every, each poll makes a record even when the value stays the same, so a
  // lost one leaves a gap in the times.
  const std::string cfg = mqtt_table(broker->port()) + "[[device]]\nname = \"s\"\nlink = \"tcp://127.0.0.1:" +
                          std::to_string(sim->port()) + "\"\nperiod_ms = 20\npublish = \"every\"\n" + point("c", "address = 1000");
  auto gw = GatewayProcess::start({write("gw.toml", cfg)});
  ASSERT_TRUE(gw);
  ASSERT_FALSE(gw->wait_for("connected to the broker", 10s).empty());
  std::this_thread::sleep_for(300ms);
  broker->stop();
  // The broker is away for a second, about 50 polls, which the gateway has to keep in its queue.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(broker->restart());
  ASSERT_FALSE(gw->wait_for("connected to the broker", 10s).empty());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(gw->stop(), 0);
  // A record every 20 ms before, during and after the outage: the times of
  // the first copies run on without a hole longer than a few periods.
  std::vector<Received> got = sub->until([](const std::vector<Received> &) { return false; }, 3s);
  std::vector<std::string> times;
  for (const Received &r : got) {
    const json j = json::parse(r.payload);
    const std::string t = j["t"];
    // The times are UTC in one fixed-width form, so comparing them as text orders them by time.
    // Copies sent twice are not later than the last one kept and are skipped.
    if (times.empty() || t > times.back()) times.push_back(t);
  }
  // 300 ms, 1 s and 300 ms at 20 ms make about 80 records; 60 leaves room for a slow machine.
  ASSERT_GE(times.size(), 60u);  // about 1.6 s at 20 ms
  // The fixed positions suit the form with a full date and three decimals. 12:34:56.789 gives
  // 45296 s, or 45296789 ms.
  auto ms = [](const std::string &t) {  // "....T12:34:56.789Z" to ms of the day
    return ((std::stoi(t.substr(11, 2)) * 60 + std::stoi(t.substr(14, 2))) * 60 + std::stoi(t.substr(17, 2))) * 1000 +
           std::stoi(t.substr(20, 3));
  };
  int widest = 0;
  for (std::size_t i = 1; i < times.size(); ++i) widest = std::max(widest, ms(times[i]) - ms(times[i - 1]));
  // Records lost during the outage would leave a hole of about 1000 ms, far over this limit, while
  // a few late polls stay under it.
  EXPECT_LT(widest, 300) << "a hole in the records";
}

// A shell command of the test's own rig (openssl, mosquitto_passwd); true when it succeeded.
bool sh(const std::string &cmd) { return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0; }

TEST_F(GatewayRun, TheBrokerOverTlsWithAUserAndPassword) {
  // A CA of the test's own, a broker certificate for localhost, a password file.
  const std::string d = dir_;
  // The commands are joined by &&, so the first that fails ends the test here. The san file gives
  // the broker's certificate the host name that clients check, and other.pem is a CA that did not
  // sign it. The chmod lets the broker read its files when it runs as another user.
  ASSERT_TRUE(sh("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=qvx-test-ca"
                 " && openssl req -newkey rsa:2048 -nodes -keyout broker.key -out broker.csr -subj /CN=localhost"
                 " && printf 'subjectAltName=DNS:localhost' > san"
                 " && openssl x509 -req -in broker.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out broker.pem -days 2 -extfile san"
                 " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 -subj /CN=other-ca"
                 " && touch passwd && mosquitto_passwd -b passwd gw s3cret && chmod 644 passwd broker.key"
                 " && printf 's3cret\\n' > gw.pass && printf 'wrong\\n' > bad.pass"));
  // Anonymous clients are turned away, so a connection shows that the gateway really sent its user
  // and password.
  auto broker = test::Broker::start(dir_, 0,
                                    "cafile " + d + "/ca.pem\ncertfile " + d + "/broker.pem\nkeyfile " + d +
                                        "/broker.key\nallow_anonymous false\npassword_file " + d + "/passwd\n");
  ASSERT_TRUE(broker);
  auto sim = qvx::test::SimProcess::tcp();
  ASSERT_TRUE(sim);
  // Config and queue files are named after both the password and the CA file, so each of the three
  // gateways has its own and none takes up records another left queued.
  auto config = [&](const std::string &ca, const std::string &pass) {
    return write("tls-" + pass + ca, "[mqtt]\nhost = \"localhost\"\nport = " + std::to_string(broker->port()) +
                                         "\ntls = true\nca_file = \"" + d + "/" + ca + "\"\nusername = \"gw\"\npassword_file = \"" + d +
                                         "/" + pass + "\"\nreconnect_min_ms = 100\nqueue_file = \"" + d + "/" + pass + ca + ".db\"\n" +
                                         "[[device]]\nname = \"s\"\nlink = \"tcp://127.0.0.1:" + std::to_string(sim->port()) +
                                         "\"\n" + point("c", "address = 1000"));
  };
  auto gw = GatewayProcess::start({config("ca.pem", "gw.pass")});
  EXPECT_FALSE(gw->wait_for("connected to the broker localhost:", 10s).empty());
  // What it published, read back over TLS with the same user: the device's retained availability.
  auto reader = qvx::test::ChildProcess::spawn(
      {"mosquitto_sub", "-h", "localhost", "-p", std::to_string(broker->port()), "--cafile", d + "/ca.pem", "-u", "gw", "-P",
       "s3cret", "-t", "quorvex/s/$availability", "-C", "1", "-W", "10"},
      true);
  std::string line;
  // The -C 1 option ends mosquitto_sub after one message and -W 10 limits its wait, so the reader
  // does not outlive the test by long.
  ASSERT_TRUE(reader->read_line(line, 10s));
  EXPECT_EQ(line, "online");
  EXPECT_EQ(gw->stop(), 0);
  // A wrong password is refused by the broker; a broker certificate from another CA is refused by the gateway.
  gw = GatewayProcess::start({config("ca.pem", "bad.pass")});
  // Here TLS succeeds and the refusal comes from the broker's answer to the login.
  EXPECT_FALSE(gw->wait_for("the broker refused the connection", 10s).empty());
  gw->stop();
  gw = GatewayProcess::start({config("other.pem", "gw.pass")});
  // Here the TLS handshake fails before any login, which the gateway reports as finding no broker.
  const std::string refused = gw->wait_for("no broker at localhost:", 10s);
  EXPECT_FALSE(refused.empty());
  // Retries start at 100 ms, so this wait leaves room for further attempts, and none of them may
  // connect.
  EXPECT_TRUE(gw->wait_for("connected to the broker", 1500ms).empty());
  gw->stop();
}

TEST_F(GatewayRun, MetricsAreServedAsPrometheusText) {
  auto sim = qvx::test::SimProcess::tcp();
  ASSERT_TRUE(sim);
  // Output to a file needs no broker, so this test starts none.
  const std::string cfg = "[gateway]\noutput = \"file\"\nfile = \"" + dir_ + "/out.jsonl\"\n[[device]]\nname = \"s\"\nlink = \"tcp://127.0.0.1:" +
                          std::to_string(sim->port()) + "\"\nperiod_ms = 20\n" + point("c", "address = 1000");
  // Port 0 lets the system pick a free port; the gateway's message tells which one it got.
  auto gw = GatewayProcess::start({"--metrics", "127.0.0.1:0", write("gw.toml", cfg)});
  ASSERT_TRUE(gw);
  const std::string at = gw->wait_for("metrics at http://127.0.0.1:", 5s);
  ASSERT_FALSE(at.empty());
  // The address has earlier colons, so the last one is taken. stoi stops at the first character
  // after the digits, so a path behind the port does no harm.
  const int port = std::stoi(at.substr(at.rfind(':') + 1));
  std::this_thread::sleep_for(500ms);
  // Opens a new connection for each request and reads until the gateway closes it. If the
  // connection fails the answer is empty and the checks below fail.
  auto get = [port](const std::string &path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string resp;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
      const std::string req = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
      // The :: is needed because the fixture's own write hides the system call. The result is kept
      // in an unused variable to avoid a warning about ignoring it.
      [[maybe_unused]] auto n = ::write(fd, req.data(), req.size());
      char buf[4096];
      ssize_t got;
      while ((got = read(fd, buf, sizeof buf)) > 0) resp.append(buf, static_cast<std::size_t>(got));
    }
    close(fd);
    return resp;
  };
  const std::string m = get("/metrics");
  EXPECT_EQ(m.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(m.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  // The newline at the end pins the value to exactly 1.
  EXPECT_NE(m.find("quorvex_gateway_device_up{device=\"s\"} 1\n"), std::string::npos) << m;
  const std::string replies = "quorvex_gateway_replies_total{device=\"s\"} ";
  const auto at_replies = m.find(replies);
  ASSERT_NE(at_replies, std::string::npos);
  // About 25 polls fit into the half second; 5 is a low bound that a slow machine still reaches.
  EXPECT_GE(std::stoi(m.substr(at_replies + replies.size())), 5);  // 20 ms apart for half a second
  EXPECT_NE(m.find("# TYPE quorvex_gateway_requests_total counter"), std::string::npos);
  // Paths other than /metrics are not served.
  EXPECT_EQ(get("/").rfind("HTTP/1.1 404", 0), 0u);
  // The gateway is stopped before its file is read, so the first record has been written out.
  EXPECT_EQ(gw->stop(), 0);
  std::ifstream out(dir_ + "/out.jsonl");
  std::string first;
  std::getline(out, first);
  EXPECT_EQ(json::parse(first)["topic"], "quorvex/s/c");  // the file output: the same records
}

}  // namespace
}  // namespace qvx::gw

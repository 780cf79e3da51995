// The poller's options as the view reads them: what each one makes of the
// link, the unit and the first block, and which ones the view refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link.hpp"
#include "poller_args.hpp"
#include "values.hpp"
#include "poller/words.hpp"

namespace qvx::web {
namespace {

using qvx::test::split;

std::vector<std::uint16_t> layout(const Block &b, std::uint64_t bits) {
  std::vector<std::uint16_t> w(words_of(b.type));
  split_words(b.type, b.order, bits, w.data());
  return w;
}

constexpr std::uint64_t kOne64 = 0x3FF0000000000000ull;  // 1.0 as a double
constexpr std::uint64_t kOne32 = 0x3F800000u;            // 1.0 as a float

TEST(WebPollerArgs, TheLinkTheUnitAndTheFirstBlock) {
  PollerArgs a;
  ASSERT_EQ(parse_poller_args(split("-p 1502 -a 7 -r 1001 -c 8 -l 100 -t int16 localhost"), a), "");
  EXPECT_TRUE(a.target);
  EXPECT_EQ(a.link.mode, Mode::Tcp);
  EXPECT_EQ(a.link.host, "localhost");  // looked up by the library, as the poller does
  EXPECT_EQ(a.link.port, 1502);
  EXPECT_EQ(a.unit, 7);
  EXPECT_EQ(a.interval_ms, 100u);
  EXPECT_EQ(a.block.table, Table::Holding);
  EXPECT_EQ(a.block.address, 1000);
  EXPECT_EQ(a.block.count, 8);
  EXPECT_EQ(a.block.type, Type::Int16);

  // A list of targets and of units: a device each, the units of a target on its link.
  PollerArgs many;
  ASSERT_EQ(parse_poller_args(split("-p 1502 -a 1,3 plc1,[::1]:1503"), many), "");
  ASSERT_EQ(many.devices.size(), 4u);
  const std::pair<const char *, std::uint16_t> where[] = {{"plc1", 1502}, {"plc1", 1502}, {"::1", 1503}, {"::1", 1503}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(many.devices[i].link.host, where[i].first);
    EXPECT_EQ(many.devices[i].link.port, where[i].second);
    EXPECT_EQ(many.devices[i].unit, i % 2 ? 3 : 1);
    EXPECT_TRUE(many.devices[i].connected);
  }

  PollerArgs r;
  ASSERT_EQ(parse_poller_args(split("-m rtu -b 9600 -0 -r 5 -t 4:hex /dev/ttyUSB0"), r), "");
  EXPECT_EQ(r.link.mode, Mode::Rtu);
  EXPECT_EQ(r.link.device, "/dev/ttyUSB0");
  EXPECT_EQ(r.link.baud, 9600u);
  EXPECT_EQ(r.block.address, 5);
  EXPECT_EQ(r.block.type, Type::Hex);

  // The links to a host: names and IPv6 literals, brackets taken off.
  struct Net {
    const char *args;
    Mode mode;
    const char *host;
    std::uint16_t port;
  };
  const Net nets[] = {
      {"-m rtutcp -p 4001 -a 3 converter.local", Mode::RtuOverTcp, "converter.local", 4001},
      {"-m udp -p 1502 [::1]", Mode::Udp, "::1", 1502},
      {"-m udp 10.0.0.7", Mode::Udp, "10.0.0.7", 502},
      {"fe80::1%lo", Mode::Tcp, "fe80::1%lo", 502},
  };
  for (const Net &n : nets) {
    SCOPED_TRACE(n.args);
    PollerArgs p;
    ASSERT_EQ(parse_poller_args(split(n.args), p), "");
    EXPECT_TRUE(p.target);
    EXPECT_EQ(p.link.mode, n.mode);
    EXPECT_EQ(p.link.host, n.host);
    EXPECT_EQ(p.link.port, n.port);
  }

  // The serial line as the poller's options set it up, with the view's
  // 8N1 for the parts of an RTU format not given (quorvex's RTU default is 8E1).
  struct Line {
    const char *args;
    Mode mode;
    const char *format;
    std::uint8_t rs485, echo;
  };
  const Line lines[] = {
      {"-m rtu /dev/ttyS0", Mode::Rtu, "8N1", 0, 0},
      {"-m rtu -P even /dev/ttyS0", Mode::Rtu, "8E1", 0, 0},
      {"-m rtu -s 2 /dev/ttyS0", Mode::Rtu, "8N2", 0, 0},
      {"-m ascii /dev/ttyS0", Mode::Ascii, "7E1", 0, 0},
      {"-m ascii -d 8 -P none /dev/ttyS0", Mode::Ascii, "8N1", 0, 0},
      {"-m rtu -P odd -R --echo /dev/ttyUSB0", Mode::Rtu, "8O1", 1, 1},
      {"-m ascii -F --no-echo COM2", Mode::Ascii, "7E1", 2, 2},
  };
  for (const Line &l : lines) {
    SCOPED_TRACE(l.args);
    PollerArgs p;
    ASSERT_EQ(parse_poller_args(split(l.args), p), "");
    EXPECT_EQ(p.link.mode, l.mode);
    EXPECT_EQ(cli::line_format_name(p.link.line), l.format);
    EXPECT_EQ(p.link.rs485, l.rs485);
    EXPECT_EQ(p.link.echo, l.echo);
    EXPECT_EQ(check_link(p.link, p.unit), "");
  }
  PollerArgs conv;
  ASSERT_EQ(parse_poller_args(split("-m asciitcp --echo -p 4002 conv.local"), conv), "");
  EXPECT_EQ(conv.link.mode, Mode::AsciiOverTcp);
  EXPECT_EQ(conv.link.echo, 1);
  for (const char *port : {"", "-p 8802 "}) {
    SCOPED_TRACE(port);
    PollerArgs t;
    ASSERT_EQ(parse_poller_args(split(std::string("-m tls --ca ca.pem --cert=op.pem --key op.key ") + port + "plc.local"), t), "");
    EXPECT_EQ(t.link.mode, Mode::Tls);
    EXPECT_EQ(t.link.port, *port ? 8802 : 802);
    EXPECT_EQ(t.link.ca, "ca.pem");
    EXPECT_EQ(t.link.cert, "op.pem");
    EXPECT_EQ(t.link.key, "op.key");
  }

  PollerArgs none;  // no target: the page opens on the connect form
  ASSERT_EQ(parse_poller_args(split("-r 10 -c 2"), none), "");
  EXPECT_FALSE(none.target);
  EXPECT_EQ(none.block.address, 9);

  PollerArgs usb;
  ASSERT_EQ(parse_poller_args(split("-m usb"), usb), "");
  EXPECT_TRUE(usb.target);
  EXPECT_EQ(usb.link.mode, Mode::Usb);

  PollerArgs h, v;
  ASSERT_EQ(parse_poller_args(split("-r 5 -h"), h), "");
  ASSERT_EQ(parse_poller_args(split("-qV"), v), "");
  EXPECT_TRUE(h.help);
  EXPECT_TRUE(v.version);
}

// Where 1.0 lies in the registers for each word-order option, as device
// manuals name the layouts (A the most significant byte).
TEST(WebPollerArgs, WordOrdersLayValuesAsTheyAreNamed) {
  struct Row {
    const char *args;
    std::uint64_t bits;
    std::vector<std::uint16_t> words;
  };
  const Row rows[] = {
      {"-t float", kOne32, {0x0000, 0x3F80}},                                       // CDAB, mbpoll's default
      {"-t float -B", kOne32, {0x3F80, 0x0000}},                                    // ABCD
      {"-t 4:float --order64 ABCDEFGH", kOne32, {0x0000, 0x3F80}},                  // 64-bit order only
      {"-t double", kOne64, {0x0000, 0x0000, 0x0000, 0x3FF0}},                      // GHEFCDAB
      {"-t double -B", kOne64, {0x3FF0, 0x0000, 0x0000, 0x0000}},                   // ABCDEFGH
      {"-t double --order64 EFGHABCD", kOne64, {0x0000, 0x0000, 0x3FF0, 0x0000}},
      {"-t double --order64=HGFEDCBA", kOne64, {0x0000, 0x0000, 0x0000, 0xF03F}},
      {"-t double -B --order64 GHEFCDAB", kOne64, {0x0000, 0x0000, 0x0000, 0x3FF0}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.args);
    PollerArgs a;
    ASSERT_EQ(parse_poller_args(split(std::string(r.args) + " 127.0.0.1"), a), "");
    EXPECT_EQ(layout(a.block, r.bits), r.words);
  }
}

TEST(WebPollerArgs, RefusesWhatTheViewCannotDoAndSaysWhy) {
  struct Row {
    const char *args, *says;
  };
  const Row rows[] = {
      // The poller's own checks, in its words.
      {"--order64 ABCD", "--order64 'ABCD'"},
      {"127.0.0.1 -r 5", "-r after the target"},
      {"-m rtu -d 7 /dev/ttyS0", "-d 7: RTU frames are binary"},
      {"-m tls 127.0.0.1", "-m tls: needs --ca FILE"},
      {"--echo 127.0.0.1", "--echo: the line's echo is for RTU and ASCII frames"},
      {"-m tcp -R 127.0.0.1", "-R and -F set up a serial port"},
      {"-m ascii -a 0 /dev/ttyS0", "-a 0: the broadcast"},
      {"--fallback-input 127.0.0.1", "--fallback-input: a quorvex option that the view does not take"},
      // Poller options with no meaning in the view.
      {"-1 127.0.0.1", "-1: the view polls until it is stopped"},
      {"-q 127.0.0.1", "-q: the view prints no poll lines"},
      {"--json 127.0.0.1", "--json: the view prints no poll lines"},
      {"-o 0.5 127.0.0.1", "-o: the view waits for a reply as long as the link does"},
      {"-a 1:17 127.0.0.1", "make 17 devices; the view polls at most 16"},
      {"-a 1:4 a,b,c,d,e", "make 20 devices"},
      {"-m usb 5", "-m usb takes no target"},
      {"127.0.0.1:1502", "give the port with -p"},
      {"-m udp [::1]:1502", "give the port with -p"},
      {"-m rtutcp -a 0 127.0.0.1", "-a 0: the broadcast"},
      {"-m rtutcp -p 0 127.0.0.1", "-p '0'"},
      {"-m serial 127.0.0.1", "-m 'serial'"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.args);
    PollerArgs a;
    const std::string e = parse_poller_args(split(r.args), a);
    EXPECT_NE(e.find(r.says), std::string::npos) << e;
  }
}

}  // namespace
}  // namespace qvx::web

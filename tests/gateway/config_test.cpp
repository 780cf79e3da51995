// The config file: a complete file reads as written, and every mistake is
// reported with its line and dotted key, all of them at once, with nothing
// given back to start from.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config.hpp"

namespace qvx::gw {
namespace {

// Feeds TOML text to load_config_text and inspects the LoadResult: a good text must give a config
// and no errors, a bad one errors and no config. The good texts come first and check parsed
// values, inherited defaults and link settings. A table of texts with one mistake each then pins
// the line, key and wording of the report, and further tests cover several mistakes at once, two
// points on one address and the example in the README. Expected line numbers are counted by hand
// in the texts, so adding or removing a line in a text or in the helpers that build one shifts
// them.
TEST(GatewayConfig, ReadsEveryKeyOfACompleteFile) {
  const char *text = R"([gateway]
name = "plant-a"
prefix = "site/hall1"
health_period_ms = 5000

[defaults]
period_ms = 250
max_gap = 4

[mqtt]
host = "localhost"
port = 1884
username = "gw"
password_file = "/etc/quorvex/mqtt.pass"
qos = 0
queue_file = "/var/lib/q.db"
queue_max_mb = 2

[[device]]
name = "boiler"
link = "rtutcp://[::1]:4001"
unit = 7
reply_timeout_ms = 300
publish = "every"

[[device.point]]
name = "temperature"
address = 100
type = "float"
order = "CDAB"
scale = 0.5
offset = -10
unit = "degC"
writable = true
min = -10
max = 90

[[device.point]]
name = "pump"
table = "coil"
address = 3

[[device]]
name = "meter"
link = "rtu:///dev/ttyUSB0?baud=9600&parity=N&stop=1"
period_ms = 1000
max_gap = 0

[[device.point]]
name = "energy"
table = "input"
address = 0
type = "double"
)";
  const LoadResult r = load_config_text(text, "gw.toml");
  // ASSERT leaves the test on failure, so neither the dereference of `config` below nor the
  // indexing after it runs on a file that was refused. The streamed errors.front() is read only
  // when there is an error.
  ASSERT_TRUE(r.errors.empty()) << format_error("gw.toml", r.errors.front());
  const Config &c = *r.config;
  EXPECT_EQ(c.name, "plant-a");
  EXPECT_EQ(c.prefix, "site/hall1");
  EXPECT_EQ(c.output, Output::Mqtt);
  EXPECT_EQ(c.mqtt.port, 1884);
  EXPECT_EQ(c.mqtt.qos, 0);
  // The key counts binary megabytes: 2 becomes 2 * 1048576 = 2097152 bytes.
  EXPECT_EQ(c.mqtt.queue_max_bytes, 2u << 20);
  ASSERT_EQ(c.devices.size(), 2u);
  const Device &b = c.devices[0];
  EXPECT_EQ(b.link.kind, LinkKind::RtuOverTcp);
  // The brackets of an IPv6 address belong to the URL only; the host is kept without them, and the
  // port is what follows the closing one.
  EXPECT_EQ(b.link.host, "::1");
  EXPECT_EQ(b.link.port, 4001);
  EXPECT_EQ(b.unit, 7);
  EXPECT_EQ(b.period_ms, 250u);  // from [defaults]
  EXPECT_EQ(b.max_gap, 4);
  EXPECT_EQ(b.publish, PublishMode::Every);
  ASSERT_EQ(b.points.size(), 2u);
  const Point &t = b.points[0];
  EXPECT_EQ(t.type, ValueType::Float);
  EXPECT_EQ(t.order.name(), "CDAB");
  EXPECT_EQ(t.scale, 0.5);
  EXPECT_EQ(t.offset, -10);
  EXPECT_EQ(t.unit, "degC");
  EXPECT_TRUE(t.writable);
  EXPECT_EQ(*t.max, 90);
  EXPECT_EQ(t.line, 26u);
  EXPECT_EQ(b.points[1].type, ValueType::Bit);  // a coil's type is implied
  const Device &m = c.devices[1];
  EXPECT_EQ(m.link.kind, LinkKind::Rtu);
  EXPECT_EQ(m.link.path, "/dev/ttyUSB0");
  EXPECT_EQ(m.link.baud, 9600u);
  EXPECT_EQ(m.period_ms, 1000u);
  // An explicit 0 wins over the 4 from [defaults], so zero must not be taken to mean "not set".
  EXPECT_EQ(m.max_gap, 0);
  // No order is given for this point; a four-register type falls back to most significant byte
  // first.
  EXPECT_EQ(m.points[0].order.name(), "ABCDEFGH");
}

// Files that exist, for the keys that name files (read at load, never parsed there).
const std::string kFileA = QUORVEX_SOURCE_DIR "/README.md";
// A second existing file, different from the first, so that a device's own setting can be told
// from the inherited one.
const std::string kFileB = QUORVEX_SOURCE_DIR "/LICENSE";

// The first device inherits all three files, the second replaces only its key file, and the third
// is a plain tcp link. The inherited TLS files must not be an error on that third one, although
// the same key written in a tcp device's own table is refused (see the bad cases).
TEST(GatewayConfig, TlsLinksTakeTheirFilesFromTheDeviceOrTheDefaults) {
  const std::string text = "[defaults]\nca_file = \"" + kFileA + "\"\ncert_file = \"" + kFileA + "\"\nkey_file = \"" + kFileA +
                           "\"\n[[device]]\nname = \"plc\"\nlink = \"tls://plc-3.plant.local\"\n"
                           "[[device.point]]\nname = \"p\"\naddress = 1\n"
                           "[[device]]\nname = \"own\"\nlink = \"tls://[::1]:8802\"\nkey_file = \"" + kFileB + "\"\n"
                           "[[device.point]]\nname = \"p\"\naddress = 1\n"
                           "[[device]]\nname = \"plain\"\nlink = \"tcp://h\"\n[[device.point]]\nname = \"p\"\naddress = 1\n";
  const LoadResult r = load_config_text(text, "gw.toml");
  ASSERT_TRUE(r.errors.empty()) << format_error("gw.toml", r.errors.front());
  const auto &d = r.config->devices;
  EXPECT_EQ(d[0].link.kind, LinkKind::Tls);
  EXPECT_EQ(d[0].link.port, 802);  // Modbus/TCP Security's port
  EXPECT_EQ(d[0].link.key(), "tls://plc-3.plant.local:802");
  EXPECT_EQ(d[0].link.tls_files, (TlsFiles{kFileA, kFileA, kFileA}));
  EXPECT_EQ(d[1].link.host, "::1");
  EXPECT_EQ(d[1].link.port, 8802);
  // The files are listed as CA, certificate, key: only the third differs, since inheritance works
  // key by key and not for the set as a whole.
  EXPECT_EQ(d[1].link.tls_files, (TlsFiles{kFileA, kFileA, kFileB}));
  EXPECT_EQ(d[2].link.kind, LinkKind::Tcp);
}

// Covers what a serial link gets when its query leaves settings out, for RTU and for ASCII, and
// how the echo and RS-485 settings are stored. The last device reaches its line over TCP, so it
// has an echo setting but no baud rate or parity in its link.
TEST(GatewayConfig, SerialLinksTakeTheirLineSettingsWithEachFramingsDefaults) {
  const std::string text = "[[device]]\nname = \"rtu\"\nlink = \"rtu:///dev/ttyUSB0\"\n[[device.point]]\nname = \"p\"\naddress = 1\n"
                           "[[device]]\nname = \"same_line\"\nlink = \"rtu:///dev/ttyUSB0?baud=19200&parity=E&data=8&stop=1\"\n"
                           "unit = 2\necho = \"learn\"\n[[device.point]]\nname = \"p\"\naddress = 1\n"
                           "[[device]]\nname = \"ascii\"\nlink = \"ascii:///dev/ttyS1?baud=9600\"\n[[device.point]]\nname = \"p\"\naddress = 1\n"
                           "[[device]]\nname = \"ascii8n2\"\nlink = \"ascii:///dev/ttyS2?parity=none&data=8&stop=2&rs485=inverted\"\n"
                           "echo = \"yes\"\n[[device.point]]\nname = \"p\"\naddress = 1\n"
                           "[[device]]\nname = \"conv\"\nlink = \"asciitcp://10.0.0.9:4001\"\necho = \"no\"\n"
                           "[[device.point]]\nname = \"p\"\naddress = 1\n";
  const LoadResult r = load_config_text(text, "gw.toml");
  ASSERT_TRUE(r.errors.empty()) << format_error("gw.toml", r.errors.front());
  const auto &d = r.config->devices;
  auto format = [](const LinkUrl &l) { return l.line_settings(); };
  EXPECT_EQ(d[0].link.kind, LinkKind::Rtu);
  EXPECT_EQ(format(d[0].link), "19200 baud 8E1");  // the poller's and mbpoll's RTU default
  EXPECT_EQ(d[0].link.echo, 0);                     // learned
  // This device shares /dev/ttyUSB0 with the first and writes out what the first leaves to the
  // defaults. The two are compared after the defaults are filled in, so differing link texts do
  // not count as a conflict.
  EXPECT_EQ(format(d[1].link), "19200 baud 8E1");
  EXPECT_EQ(d[2].link.kind, LinkKind::Ascii);
  // The key leaves out the query. Two devices on one port therefore meet under the same key even
  // when their settings differ, which is how such a conflict can be noticed.
  EXPECT_EQ(d[2].link.key(), "ascii:///dev/ttyS1");
  EXPECT_EQ(format(d[2].link), "9600 baud 7E1");   // the protocol's ASCII default
  EXPECT_EQ(format(d[3].link), "19200 baud 8N2, RS-485 inverted");
  EXPECT_EQ(d[3].link.rs485, 2);
  // The echo setting is a number: 0 for "learn" or no key at all, 1 for "yes", 2 for "no" as on
  // the last device.
  EXPECT_EQ(d[3].link.echo, 1);
  EXPECT_EQ(d[4].link.kind, LinkKind::AsciiOverTcp);
  EXPECT_EQ(d[4].link.key(), "asciitcp://10.0.0.9:4001");
  EXPECT_EQ(d[4].link.echo, 2);
}

// A one-device file with `extra` in its point, and `device` in its device table.
std::string file_with(const std::string &device, const std::string &point) {
  return "[[device]]\nname = \"d\"\nlink = \"tcp://127.0.0.1:1502\"\n" + device +
         "\n[[device.point]]\nname = \"p\"\naddress = 10\n" + point + "\n";
}

// A device named `name` on `link` with `extra` keys and one point: 6 lines, 7 with `extra`.
std::string serial(const std::string &link, const std::string &extra = "", const std::string &name = "d") {
  return "[[device]]\nname = \"" + name + "\"\nlink = \"" + link + "\"\n" + (extra.empty() ? "" : extra + "\n") +
         "[[device.point]]\nname = \"p\"\naddress = 1\n";
}

// `line` counts from 1, with 0 for a mistake that belongs to no line, such as a file without
// devices. `key` is compared whole, while `words` needs only to occur in the message, so the rest
// of the wording may change freely. Indexes in keys count from 1.
struct BadCase {
  const char *what;
  std::string text;
  unsigned line;
  const char *key;
  const char *words;  // part of the message
};

TEST(GatewayConfig, EveryMistakeNamesItsLineAndKey) {
  const std::string two_devices = "[[device]]\nname = \"d\"\nlink = \"tcp://h:1\"\n[[device.point]]\nname = \"p\"\naddress = 1\n"
                                  "[[device]]\nname = \"d\"\nlink = \"tcp://h:2\"\n[[device.point]]\nname = \"p\"\naddress = 1\n";
  // Each text must hold exactly one mistake, so the rest of it has to be valid. An int32 at 10
  // also fills 11, hence the overlap with a point at 11; a float at 65534 would need 65535, past
  // the last allowed address. The RS-485 case writes out data=7 and parity=E, ASCII's own
  // defaults, so that only the mode differs. In the replace calls, 12 and 10 are the lengths of
  // the text being replaced (address = 10 and name = "p"), and must follow it if it changes.
  const BadCase cases[] = {
      {"unknown device key", file_with("colour = \"red\"", ""), 4, "device[1].colour", "unknown key"},
      {"unknown point key", file_with("", "adress = 3"), 8, "device[1].point[1].adress", "unknown key"},
      {"unknown top-level table", "[gatway]\nname = \"x\"\n" + file_with("", ""), 1, "gatway", "unknown key"},
      {"address of the wrong type", file_with("", "").replace(file_with("", "").find("address = 10"), 12, "address = \"ten\""), 7,
       "device[1].point[1].address", "whole number"},
      {"a period of 0", file_with("period_ms = 0", ""), 4, "device[1].period_ms", "from 1"},
      {"duplicate device names", two_devices, 7, "device[2].name", "already the name of a device (line 1)"},
      {"duplicate point names", file_with("", "[[device.point]]\nname = \"p\"\naddress = 20"), 9, "device[1].point[2].name",
       "already the name of a point"},
      {"overlap as another type", file_with("", "type = \"int32\"\n[[device.point]]\nname = \"q\"\naddress = 11"), 9,
       "device[1].point[2]", "overlaps 'p'"},
      {"a float past the end of the table", file_with("", "type = \"float\"").replace(file_with("", "").find("address = 10"), 12, "address = 65534"),
       7, "device[1].point[1].address", "past the end"},
      {"an address past 65534", file_with("", "").replace(file_with("", "").find("address = 10"), 12, "address = 65535"), 7,
       "device[1].point[1].address", "0 to 65534"},
      {"unknown type", file_with("", "type = \"flaot\""), 8, "device[1].point[1].type", "unknown type 'flaot'"},
      {"a bit in a register", file_with("", "type = \"bit\""), 8, "device[1].point[1].type", "no single bit"},
      {"an order of the wrong letters", file_with("", "type = \"float\"\norder = \"ABCE\""), 9, "device[1].point[1].order",
       "letters ABCD"},
      {"a writable input register", file_with("", "table = \"input\"\nwritable = true"), 9, "device[1].point[1].writable",
       "read-only"},
      {"an unknown table", file_with("", "table = \"holdings\""), 8, "device[1].point[1].table", "not a table"},
      {"a scaled bit pattern", file_with("", "type = \"hex\"\nscale = 2.0"), 9, "device[1].point[1].scale", "pattern"},
      {"a link of an unknown scheme", "[[device]]\nname = \"d\"\nlink = \"modbus://h\"\n[[device.point]]\nname = \"p\"\naddress = 1\n",
       3, "device[1].link", "unknown scheme"},
      {"a missing link", "[[device]]\nname = \"d\"\n[[device.point]]\nname = \"p\"\naddress = 1\n", 1, "device[1].link", "missing"},
      {"a point without an address", "[[device]]\nname = \"d\"\nlink = \"udp://h\"\n[[device.point]]\nname = \"p\"\n", 4,
       "device[1].point[1].address", "missing"},
      {"a name with a slash", file_with("", "").replace(file_with("", "").find("name = \"p\""), 10, "name = \"a/b\""), 6,
       "device[1].point[1].name", "not a name"},
      {"an unknown mqtt key", "[mqtt]\nhostname = \"x\"\n" + file_with("", ""), 2, "mqtt.hostname", "unknown key"},
      {"a QoS of 2", "[mqtt]\nqos = 2\n" + file_with("", ""), 2, "mqtt.qos", "0 to 1"},
      {"a serial line at two rates",
       "[[device]]\nname = \"a\"\nlink = \"rtu:///dev/ttyS0?baud=9600\"\n[[device.point]]\nname = \"p\"\naddress = 1\n"
       "[[device]]\nname = \"b\"\nlink = \"rtu:///dev/ttyS0?baud=19200\"\n[[device.point]]\nname = \"p\"\naddress = 1\n",
       9, "device[2].link", "shares /dev/ttyS0 with 'a' at another baud rate (9600)"},
      {"own_link on a serial line",
       "[[device]]\nname = \"a\"\nlink = \"rtu:///dev/ttyS0\"\nown_link = true\n[[device.point]]\nname = \"p\"\naddress = 1\n",
       4, "device[1].own_link", "shared by every device"},
      {"a parity that is none of N, E, O", serial("rtu:///dev/ttyS0?parity=X"), 3, "device[1].link", "parity is N (none), E (even) or O (odd)"},
      {"7 data bits on RTU", serial("rtu:///dev/ttyS0?data=7"), 3, "device[1].link", "RTU frames are binary"},
      {"3 stop bits", serial("ascii:///dev/ttyS0?stop=3"), 3, "device[1].link", "stop=3: 1 or 2 stop bits"},
      {"9 data bits", serial("ascii:///dev/ttyS0?data=9"), 3, "device[1].link", "data=9: 7 or 8 data bits"},
      {"an RS-485 mode of yes", serial("rtu:///dev/ttyS0?rs485=yes"), 3, "device[1].link", "rs485 is off"},
      {"a setting given twice", serial("rtu:///dev/ttyS0?baud=9600&parity=N&baud=19200"), 3, "device[1].link", "baud is given twice"},
      {"a setting the line has not", serial("rtu:///dev/ttyS0?flow=rts"), 3, "device[1].link", "unknown setting 'flow'"},
      {"an echo on Modbus TCP", file_with("echo = \"yes\"", ""), 4, "device[1].echo", "for RTU and ASCII frames"},
      {"an echo of maybe", serial("rtutcp://h:4001", "echo = \"maybe\""), 4, "device[1].echo", "must be \"learn\", \"yes\""},
      {"unit 0 on a serial line", serial("ascii:///dev/ttyS0", "unit = 0"), 4, "device[1].unit", "broadcast"},
      {"unit 0 from [defaults] over rtutcp", "[defaults]\nunit = 0\n" + serial("rtutcp://h"), 3, "device[1].unit", "broadcast"},
      {"one port with two framings", serial("rtu:///dev/ttyS0", "", "a") + serial("ascii:///dev/ttyS0", "unit = 2", "b"), 9,
       "device[2].link", "shares /dev/ttyS0 with 'a' as rtu://"},
      {"one port with two parities", serial("rtu:///dev/ttyS0", "", "a") + serial("rtu:///dev/ttyS0?parity=N", "unit = 2", "b"), 9,
       "device[2].link", "at another character format (8E1)"},
      {"one port with two RS-485 modes",
       serial("ascii:///dev/ttyS0?rs485=on", "", "a") + serial("ascii:///dev/ttyS0?data=7&parity=E", "unit = 2", "b"), 9,
       "device[2].link", "with another RS-485 mode (rs485=on)"},
      {"one port whose echo two devices tell apart",
       serial("rtu:///dev/ttyS0", "echo = \"yes\"", "a") + serial("rtu:///dev/ttyS0?parity=E", "unit = 2\necho = \"learn\"", "b"),
       12, "device[2].echo", "shares /dev/ttyS0 with 'a', which says echo = \"yes\""},
      {"one converter whose echo two devices tell apart",
       serial("asciitcp://h:4001", "echo = \"no\"", "a") + serial("asciitcp://h:4001", "unit = 2", "b"), 8, "device[2].echo",
       "shares asciitcp://h:4001 with 'a', which says echo = \"no\""},
      {"a tls link without its files", "[[device]]\nname = \"d\"\nlink = \"tls://h\"\n[[device.point]]\nname = \"p\"\naddress = 1\n",
       1, "device[1].ca_file", "a tls:// link needs ca_file, cert_file and key_file"},
      {"a tls link without its key",
       "[[device]]\nname = \"d\"\nlink = \"tls://h\"\nca_file = \"" + kFileA + "\"\ncert_file = \"" + kFileA +
           "\"\n[[device.point]]\nname = \"p\"\naddress = 1\n",
       1, "device[1].key_file", "is missing"},
      {"a CA file that is not there",
       "[[device]]\nname = \"d\"\nlink = \"tls://h\"\ncert_file = \"" + kFileA + "\"\nkey_file = \"" + kFileA +
           "\"\nca_file = \"/nonexistent/ca.pem\"\n[[device.point]]\nname = \"p\"\naddress = 1\n",
       6, "device[1].ca_file", "cannot read '/nonexistent/ca.pem': No such file or directory"},
      {"a folder as the key file in [defaults]",
       "[defaults]\nkey_file = \"" QUORVEX_SOURCE_DIR "\"\n" + file_with("", ""), 2, "defaults.key_file", "not a file"},
      {"an empty cert_file in [defaults]", "[defaults]\ncert_file = \"\"\n" + file_with("", ""), 2, "defaults.cert_file",
       "must name a file"},
      {"a CA file on a tcp link", file_with("ca_file = \"" + kFileA + "\"", ""), 4, "device[1].ca_file", "is for tls:// links"},
      {"one tls link with two CAs",
       "[defaults]\ncert_file = \"" + kFileA + "\"\nkey_file = \"" + kFileA + "\"\n" +
           "[[device]]\nname = \"a\"\nlink = \"tls://h\"\nca_file = \"" + kFileA + "\"\n[[device.point]]\nname = \"p\"\naddress = 1\n" +
           "[[device]]\nname = \"b\"\nlink = \"tls://h:802\"\nunit = 2\nca_file = \"" + kFileB +
           "\"\n[[device.point]]\nname = \"p\"\naddress = 1\n",
       15, "device[2].ca_file", "shares tls://h:802 with 'a', which connects with another ca_file"},
      {"no devices", "[gateway]\nname = \"x\"\n", 0, "device", "no devices"},
      {"a TOML syntax error", "[[device]]\nname = \"d\nlink = 1\n", 2, "", ""},
  };
  for (const BadCase &c : cases) {
    const LoadResult r = load_config_text(c.text, "gw.toml");
    // One mistake is enough to withhold the whole config; a partly valid one is not handed out.
    EXPECT_FALSE(r.config) << c.what;
    // Exactly one error also rules out follow-up reports caused by the first. When this fails on a
    // list that is not empty there are at least two errors, so index 1 exists and shows the
    // unexpected one.
    ASSERT_EQ(r.errors.size(), 1u) << c.what << ": " << (r.errors.empty() ? "" : format_error("gw.toml", r.errors[1]));
    const ConfigError &e = r.errors[0];
    EXPECT_EQ(e.line, c.line) << c.what << ": " << format_error("gw.toml", e);
    EXPECT_EQ(e.key, c.key) << c.what << ": " << format_error("gw.toml", e);
    EXPECT_NE(e.message.find(c.words), std::string::npos) << c.what << ": " << format_error("gw.toml", e);
  }
}

TEST(GatewayConfig, ReportsAllMistakesInFileOrder) {
  const std::string text = "[[device]]\nname = \"d\"\nlink = \"tcp://h\"\nperiod_ms = 0\n"
                           "[[device.point]]\nname = \"p\"\naddress = -1\ntype = \"flaot\"\n";
  const LoadResult r = load_config_text(text, "gw.toml");
  ASSERT_EQ(r.errors.size(), 3u);
  // Pins the complete printed form once, as file:line: key: message; the other checks look at the
  // parts.
  EXPECT_EQ(format_error("gw.toml", r.errors[0]), "gw.toml:4: device[1].period_ms: must be a whole number from 1 to 86400000");
  EXPECT_EQ(r.errors[1].key, "device[1].point[1].address");
  EXPECT_EQ(r.errors[1].line, 7u);
  EXPECT_EQ(r.errors[2].key, "device[1].point[1].type");
  EXPECT_EQ(r.errors[2].line, 8u);
}

// Both points read the int32 at address 10 and differ only in scale, which is allowed. The overlap
// case in the table above differs in that its second point starts at 11, in the middle of the
// first one's registers.
TEST(GatewayConfig, SamePointTwiceAsOneTypeIsAnAlias) {
  const LoadResult r = load_config_text(
      file_with("", "type = \"int32\"\n[[device.point]]\nname = \"q\"\naddress = 10\ntype = \"int32\"\nscale = 0.1"), "gw.toml");
  EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : format_error("gw.toml", r.errors[0]));
}

// A file that cannot be opened gives an empty string and no error of its own, so the callers
// notice it through a failed search or comparison.
std::string file_text(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The README's complete config is the installed example, and it is right.
TEST(GatewayConfig, TheReadmesExampleIsTheInstalledOneAndReads) {
  const std::string readme = file_text(QUORVEX_SOURCE_DIR "/README.md");
  // The search starts from the section's heading, so a toml block earlier in the README is not
  // taken for the example.
  const auto section = readme.find("## The gateway: quorvex-gateway");
  ASSERT_NE(section, std::string::npos);
  const auto open = readme.find("```toml\n", section);
  ASSERT_NE(open, std::string::npos);
  const auto close = readme.find("```\n", open + 8);
  // The 8 is the length of the opening fence with its newline. The block runs from there up to the
  // closing fence and keeps its last newline, as the comparison with the installed file is exact
  // to the byte.
  const std::string block = readme.substr(open + 8, close - open - 8);
  EXPECT_EQ(block, file_text(QUORVEX_SOURCE_DIR "/tools/gateway/gateway.example.toml"));
  // It names the TLS files of a plant's machine: here they are not there,
  // and nothing else is wrong.
  const LoadResult as_is = load_config_text(block, "README.md");
  ASSERT_EQ(as_is.errors.size(), 3u);
  // rfind with position 0 tests for a prefix: it can match only at the start of the message.
  for (const ConfigError &e : as_is.errors)
    EXPECT_EQ(e.message.rfind("cannot read '/etc/quorvex/", 0), 0u) << format_error("README.md", e);
  std::string here = block;
  // Each path is swapped for a file that exists, since loading checks that it can be read and not
  // what it holds. Only the first occurrence is replaced, so the example must not mention a path
  // in a comment ahead of its key.
  for (const char *file : {"/etc/quorvex/plant-ca.pem", "/etc/quorvex/gateway.pem", "/etc/quorvex/gateway.key"}) {
    const auto at = here.find(file);
    ASSERT_NE(at, std::string::npos) << file;
    here.replace(at, std::string(file).size(), kFileA);
  }
  const LoadResult r = load_config_text(here, "README.md");
  EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : format_error("README.md", r.errors[0]));
  ASSERT_TRUE(r.config);
  // The number follows the example file: adding or removing a device there means changing it here.
  EXPECT_EQ(r.config->devices.size(), 6u);
}

}  // namespace
}  // namespace qvx::gw

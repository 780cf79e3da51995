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
  ASSERT_TRUE(r.errors.empty()) << format_error("gw.toml", r.errors.front());
  const Config &c = *r.config;
  EXPECT_EQ(c.name, "plant-a");
  EXPECT_EQ(c.prefix, "site/hall1");
  EXPECT_EQ(c.output, Output::Mqtt);
  EXPECT_EQ(c.mqtt.port, 1884);
  EXPECT_EQ(c.mqtt.qos, 0);
  EXPECT_EQ(c.mqtt.queue_max_bytes, 2u << 20);
  ASSERT_EQ(c.devices.size(), 2u);
  const Device &b = c.devices[0];
  EXPECT_EQ(b.link.kind, LinkKind::RtuOverTcp);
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
  EXPECT_EQ(m.max_gap, 0);
  EXPECT_EQ(m.points[0].order.name(), "ABCDEFGH");
}

// A one-device file with `extra` in its point, and `device` in its device table.
std::string file_with(const std::string &device, const std::string &point) {
  return "[[device]]\nname = \"d\"\nlink = \"tcp://127.0.0.1:1502\"\n" + device +
         "\n[[device.point]]\nname = \"p\"\naddress = 10\n" + point + "\n";
}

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
      {"a serial link with parity", "[[device]]\nname = \"d\"\nlink = \"rtu:///dev/ttyS0?parity=E\"\n[[device.point]]\nname = \"p\"\naddress = 1\n",
       3, "device[1].link", "parity=E"},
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
       7, "device[2].link", "another baud rate (9600)"},
      {"own_link on a serial line",
       "[[device]]\nname = \"a\"\nlink = \"rtu:///dev/ttyS0\"\nown_link = true\n[[device.point]]\nname = \"p\"\naddress = 1\n",
       4, "device[1].own_link", "shared by every device"},
      {"no devices", "[gateway]\nname = \"x\"\n", 0, "device", "no devices"},
      {"a TOML syntax error", "[[device]]\nname = \"d\nlink = 1\n", 2, "", ""},
  };
  for (const BadCase &c : cases) {
    const LoadResult r = load_config_text(c.text, "gw.toml");
    EXPECT_FALSE(r.config) << c.what;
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
  EXPECT_EQ(format_error("gw.toml", r.errors[0]), "gw.toml:4: device[1].period_ms: must be a whole number from 1 to 86400000");
  EXPECT_EQ(r.errors[1].key, "device[1].point[1].address");
  EXPECT_EQ(r.errors[1].line, 7u);
  EXPECT_EQ(r.errors[2].key, "device[1].point[1].type");
  EXPECT_EQ(r.errors[2].line, 8u);
}

TEST(GatewayConfig, SamePointTwiceAsOneTypeIsAnAlias) {
  const LoadResult r = load_config_text(
      file_with("", "type = \"int32\"\n[[device.point]]\nname = \"q\"\naddress = 10\ntype = \"int32\"\nscale = 0.1"), "gw.toml");
  EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : format_error("gw.toml", r.errors[0]));
}

std::string file_text(const std::string &path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The README's complete config is the installed example, and it is right.
TEST(GatewayConfig, TheReadmesExampleIsTheInstalledOneAndReads) {
  const std::string readme = file_text(QUORVEX_SOURCE_DIR "/README.md");
  const auto section = readme.find("## The gateway: quorvex-gateway");
  ASSERT_NE(section, std::string::npos);
  const auto open = readme.find("```toml\n", section);
  ASSERT_NE(open, std::string::npos);
  const auto close = readme.find("```\n", open + 8);
  const std::string block = readme.substr(open + 8, close - open - 8);
  EXPECT_EQ(block, file_text(QUORVEX_SOURCE_DIR "/tools/gateway/gateway.example.toml"));
  const LoadResult r = load_config_text(block, "README.md");
  EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : format_error("README.md", r.errors[0]));
  EXPECT_EQ(r.config->devices.size(), 4u);
}

}  // namespace
}  // namespace qvx::gw

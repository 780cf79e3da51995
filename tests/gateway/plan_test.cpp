// The request plan against a table worked out by hand from the protocol's
// limits (125 registers, 2,000 bits a read) and each device's max_gap: a
// config with holes between points, mixed types and widths, aliases, and
// devices that refuse reads across holes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check.hpp"
#include "config.hpp"
#include "plan.hpp"

namespace qvx::gw {
namespace {

const char *kFleet = R"(
[[device]]
name = "meter"
link = "tcp://127.0.0.1:1502"
max_gap = 4
[[device.point]]
name = "volts"
address = 0
[[device.point]]
name = "amps"
address = 1
type = "int16"
[[device.point]]
name = "power"
address = 4
type = "float"
[[device.point]]
name = "energy"
address = 12
type = "double"
[[device.point]]
name = "hours"
address = 16
type = "uint32"
order = "CDAB"
[[device.point]]
name = "hours_tenths"
address = 16
type = "uint32"
order = "CDAB"
scale = 10.0
[[device.point]]
name = "far"
address = 300
[[device.point]]
name = "farther"
address = 423
type = "int32"
[[device.point]]
name = "t_in"
table = "input"
address = 3
[[device.point]]
name = "t_out"
table = "input"
address = 0
type = "int16"
[[device.point]]
name = "run"
table = "coil"
address = 0
[[device.point]]
name = "fault"
table = "coil"
address = 5
[[device.point]]
name = "remote"
table = "coil"
address = 10
[[device.point]]
name = "tail"
table = "coil"
address = 16
[[device.point]]
name = "door"
table = "discrete"
address = 7

[[device]]
name = "strict"
link = "rtu:///dev/ttyUSB0?baud=9600"
max_gap = 0
[[device.point]]
name = "a"
address = 0
[[device.point]]
name = "b"
address = 2
[[device.point]]
name = "c"
address = 3
type = "int32"
[[device.point]]
name = "d"
address = 5
type = "hex"
[[device.point]]
name = "k1"
table = "coil"
address = 0
[[device.point]]
name = "k2"
table = "coil"
address = 1
[[device.point]]
name = "k3"
table = "coil"
address = 3

[[device]]
name = "wide"
link = "tcp://127.0.0.1:1503"
max_gap = 2000
[[device.point]]
name = "first"
address = 0
[[device.point]]
name = "pair"
address = 123
type = "int32"
[[device.point]]
name = "next"
address = 125
[[device.point]]
name = "last"
address = 200
type = "double"
[[device.point]]
name = "bit0"
table = "coil"
address = 0
[[device.point]]
name = "bit1999"
table = "coil"
address = 1999
[[device.point]]
name = "bit2000"
table = "coil"
address = 2000

[[device]]
name = "small"
link = "tcp://127.0.0.1:1504"
max_registers = 4
max_gap = 10
[[device.point]]
name = "x"
address = 0
type = "float"
[[device.point]]
name = "y"
address = 2
type = "float"
[[device.point]]
name = "z"
address = 4
)";

struct Want {
  const char *device;
  Table table;
  unsigned start, count;
  std::vector<std::string> points;
};

TEST(GatewayPlan, MergesAsTheProtocolAndEachDeviceAllow) {
  const LoadResult r = load_config_text(kFleet, "fleet.toml");
  ASSERT_TRUE(r.errors.empty()) << format_error("fleet.toml", r.errors.front());
  const std::vector<Want> want = {
      // gaps 2..3 (2 registers) read through; 6..11 (6) is past max_gap 4
      {"meter", Table::Holding, 0, 6, {"volts", "amps", "power"}},
      {"meter", Table::Holding, 12, 6, {"energy", "hours", "hours_tenths"}},
      // 300 .. 424 is 125 registers but the gap (121) is past max_gap
      {"meter", Table::Holding, 300, 1, {"far"}},
      {"meter", Table::Holding, 423, 2, {"farther"}},
      {"meter", Table::Input, 0, 4, {"t_out", "t_in"}},
      // a gap of exactly max_gap (6..9) is read through, one of 5 (11..15) is not
      {"meter", Table::Coils, 0, 11, {"run", "fault", "remote"}},
      {"meter", Table::Coils, 16, 1, {"tail"}},
      {"meter", Table::Inputs, 7, 1, {"door"}},
      // no register between points is ever read: only adjacent points join
      {"strict", Table::Holding, 0, 1, {"a"}},
      {"strict", Table::Holding, 2, 4, {"b", "c", "d"}},
      {"strict", Table::Coils, 0, 2, {"k1", "k2"}},
      {"strict", Table::Coils, 3, 1, {"k3"}},
      // 0 .. 124 is exactly 125 registers; 125 would make 126
      {"wide", Table::Holding, 0, 125, {"first", "pair"}},
      {"wide", Table::Holding, 125, 79, {"next", "last"}},
      // 0 .. 1999 is exactly 2,000 bits
      {"wide", Table::Coils, 0, 2000, {"bit0", "bit1999"}},
      {"wide", Table::Coils, 2000, 1, {"bit2000"}},
      // the device's own limit of 4 registers a read
      {"small", Table::Holding, 0, 4, {"x", "y"}},
      {"small", Table::Holding, 4, 1, {"z"}},
  };
  // One line per request, so that a difference shows where it is.
  auto line = [](const Want &w) {
    std::string s = std::string(w.device) + " " + table_word(w.table) + " " + std::to_string(w.start) + " x" +
                    std::to_string(w.count) + ":";
    for (const auto &p : w.points) s += " " + p;
    return s;
  };
  std::vector<std::string> got, expected;
  for (const Want &w : want) expected.push_back(line(w));
  for (const Device &d : r.config->devices)
    for (const Request &q : plan_requests(d)) {
      Want w{d.name.c_str(), q.table, q.start, q.count, {}};
      for (std::size_t i : q.points) w.points.push_back(d.points[i].name);
      got.push_back(line(w));
    }
  EXPECT_EQ(got, expected);
}

TEST(GatewayPlan, CheckPrintsEachRequestWithItsPoints) {
  const LoadResult r = load_config_text(kFleet, "fleet.toml");
  ASSERT_TRUE(r.config);
  const std::string text = plan_text({&r.config->devices[1]});
  EXPECT_EQ(text,
            "strict  rtu:///dev/ttyUSB0 at 9600 baud 8E1  unit 1  every 1000 ms  max_gap 0\n"
            "  holding      0..0        1 registers  a\n"
            "  holding      2..5        4 registers  b c d\n"
            "  coil         0..1        2 bits       k1 k2\n"
            "  coil         3..3        1 bits       k3\n"
            "1 device, 4 requests a cycle\n");
}

}  // namespace
}  // namespace qvx::gw

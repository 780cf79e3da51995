// The poller's argument parser and value syntax, called directly.
#include <gtest/gtest.h>

#include <bit>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "options.hpp"
#include "value_type.hpp"
#include "words.hpp"

namespace qvx::cli {
namespace {

using qvx::test::split;

TEST(PollerArgs, BadArgumentsNameTheArgumentAndWhatItAccepts) {
  struct Row { const char *args, *names, *accepts; };
  const Row rows[] = {
      {"", "missing target", "host address"},
      {"-m rtu", "missing target", "serial device"},
      {"-m udp 127.0.0.1", "-m 'udp'", "tcp, rtu or usb"},
      {"example.org", "target 'example.org'", "dotted IPv4"},
      {"127.0.0.256", "target '127.0.0.256'", "dotted IPv4"},
      {"1.2.3", "target '1.2.3'", "dotted IPv4"},
      {"-a 256 127.0.0.1", "-a '256'", "0 to 255"},
      {"-m rtu -a 0 /dev/ttyS0", "-a '0'", "1 to 255 on RTU"},
      {"-a x 127.0.0.1", "-a 'x'", "unit address"},
      {"-r 0 127.0.0.1", "-r '0'", "1 to 65535"},
      {"-0 -r 65535 127.0.0.1", "-r '65535'", "0 to 65534"},
      {"-c 0 127.0.0.1", "-c '0'", "1 to 125"},
      {"-c 126 127.0.0.1", "-c '126'", "1 to 125"},
      {"-t float -c 63 127.0.0.1", "-c '63'", "1 to 62 values of type float"},
      {"-t double -c 32 127.0.0.1", "-c '32'", "1 to 31"},
      {"-t real 127.0.0.1", "-t 'real'", "int16, uint16, hex, bits, int32, uint32, float or double"},
      {"-l 9 127.0.0.1", "-l '9'", "10 to 86400000 ms"},
      {"-p 0 127.0.0.1", "-p '0'", "1 to 65535"},
      {"-p 65536 127.0.0.1", "-p '65536'", "1 to 65535"},
      {"-m rtu -b 300 /dev/ttyS0", "-b '300'", "1200 to 921600"},
      {"127.0.0.1 -a", "-a", "needs a unit address"},
      {"-x 127.0.0.1", "unknown option -x", "--help"},
      {"--verbose 127.0.0.1", "unknown option --verbose", "--help"},
      {"127.0.0.1 -5", "unknown option -5", "after --"},
      {"-r 65535 127.0.0.1", "-r/-c", "past the last register, 65535"},
      {"-r 65530 -c 2 -t double 127.0.0.1", "-r/-c", "references 65530 to 65537"},
      {"-0 -r 65534 -t float 127.0.0.1 1", "-r/-c", "write covers references 65534 to 65535"},
      {"127.0.0.1 70000", "write value '70000'", "0 to 65535"},
      {"-t int16 127.0.0.1 -- -32769", "write value '-32769'", "-32768 to 32767"},
      {"-t uint32 127.0.0.1 -- -1", "write value '-1'", "0 to 4294967295"},
      {"-t hex 127.0.0.1 12345", "write value '12345'", "hex digits 0 to FFFF"},
      {"-t bits 127.0.0.1 102", "write value '102'", "binary digits"},
      {"-t bits 127.0.0.1 11111111111111111", "write value", "1 to 16 binary digits"},
      {"-t float 127.0.0.1 1.5x", "write value '1.5x'", "decimal number"},
      {"-m usb 127.0.0.1", "write value '127.0.0.1'", "-m usb takes no target"},
      {"-c 2 127.0.0.1 5", "-c", "values given set the count"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.args);
    const ParseResult p = parse_args(split(r.args));
    EXPECT_FALSE(p.help);
    EXPECT_NE(p.error.find(r.names), std::string::npos) << p.error;
    EXPECT_NE(p.error.find(r.accepts), std::string::npos) << p.error;
  }
  // One write may carry at most 123 registers, whatever the value type.
  std::vector<std::string> many{"-t", "float", "127.0.0.1"};
  for (int i = 0; i < 62; ++i) many.push_back("1");
  EXPECT_NE(parse_args(many).error.find("at most 61 values of type float"), std::string::npos);
  many.pop_back();
  EXPECT_EQ(parse_args(many).error, "");
}

TEST(PollerArgs, DefaultsFollowTheCommonPollerConventions) {
  const ParseResult p = parse_args({"10.0.0.5"});
  ASSERT_EQ(p.error, "");
  const Options &o = p.options;
  EXPECT_EQ(o.mode, Mode::Tcp);
  EXPECT_EQ(o.target, "10.0.0.5");
  EXPECT_EQ(o.unit, 1);
  EXPECT_EQ(o.start, 0);  // reference 1
  EXPECT_EQ(o.count, 1);
  EXPECT_EQ(o.type, ValueType::Uint16);
  EXPECT_EQ(o.interval_ms, 1000u);
  EXPECT_EQ(o.tcp_port, 502);
  EXPECT_EQ(o.baud, 19200u);
  EXPECT_FALSE(o.once || o.other_word_order || o.zero_based || o.json);
  EXPECT_TRUE(o.writes.empty());
}

TEST(PollerArgs, AcceptedForms) {
  // Options anywhere, clustered, with attached values; references in both bases.
  ParseResult p = parse_args(split("-1B0 -a5 127.0.0.1 -r 0 -t float -c 2 -l 250 -p 1502 --json"));
  ASSERT_EQ(p.error, "");
  EXPECT_TRUE(p.options.once && p.options.other_word_order && p.options.zero_based && p.options.json);
  EXPECT_EQ(p.options.unit, 5);
  EXPECT_EQ(p.options.start, 0);
  EXPECT_EQ(p.options.reference(p.options.start), 0u);
  EXPECT_EQ(p.options.words(), 4u);
  EXPECT_EQ(p.options.interval_ms, 250u);
  EXPECT_EQ(p.options.tcp_port, 1502);

  p = parse_args(split("-r 40001 localhost"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.start, 40000);
  EXPECT_EQ(p.options.target, "127.0.0.1");
  EXPECT_EQ(p.options.reference(40000), 40001u);

  p = parse_args(split("-r 65534 -0 -t uint16 127.0.0.1 9"));  // a write of one register may end at the last
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.start, 65534);

  p = parse_args(split("-m rtu com12 -b 9600"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.com_port, 12);
  EXPECT_EQ(p.options.baud, 9600u);
  p = parse_args(split("-m rtu /dev/ttyUSB0"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.com_port, 0);
  EXPECT_EQ(p.options.target, "/dev/ttyUSB0");

  p = parse_args(split("-m usb -r 3 7 8"));  // no target on USB: all positionals are values
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.writes, (std::vector<ValueBits>{7, 8}));
  EXPECT_EQ(p.options.count, 2);

  p = parse_args(split("-t int16 127.0.0.1 -- -1 -32768 5"));
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.writes, (std::vector<ValueBits>{0xFFFF, 0x8000, 5}));

  EXPECT_TRUE(parse_args(split("-x --help")).help);  // help wins over other mistakes
  EXPECT_TRUE(parse_args(split("-h")).help);
  EXPECT_LE(std::count(help_text(), help_text() + std::char_traits<char>::length(help_text()), '\n'), 25);
}

TEST(PollerValues, ParseEachTypesSyntax) {
  struct Row { ValueType t; const char *text; ValueBits bits; };
  const Row rows[] = {
      {ValueType::Uint16, "65535", 0xFFFF},   {ValueType::Uint16, "0x1F", 0x1F},
      {ValueType::Int16, "-32768", 0x8000},   {ValueType::Int16, "0xFFFF", 0xFFFF},
      {ValueType::Hex, "beef", 0xBEEF},       {ValueType::Hex, "0XBEEF", 0xBEEF},
      {ValueType::Bits, "101", 5},            {ValueType::Bits, "0b1000000000000000", 0x8000},
      {ValueType::Int32, "-2", 0xFFFFFFFE},   {ValueType::Uint32, "4294967295", 0xFFFFFFFF},
      {ValueType::Float, "1", 0x3F800000},    {ValueType::Float, "-2.5", 0xC0200000},
      {ValueType::Double, "1", 0x3FF0000000000000}, {ValueType::Double, "-0.5", 0xBFE0000000000000},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    const auto got = parse_value(r.t, r.text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, r.bits);
  }
  for (const char *bad : {"", "+1", "1 ", "0x", "--1", "1e3"})
    EXPECT_FALSE(parse_value(ValueType::Uint16, bad).has_value()) << bad;
  EXPECT_FALSE(parse_value(ValueType::Int32, "2147483648").has_value());
  EXPECT_FALSE(parse_value(ValueType::Float, "1e39").has_value());
}

TEST(PollerValues, TextIsExactAndJsonIsValid) {
  EXPECT_EQ(format_value(ValueType::Int16, 0xFFFE), "-2");
  EXPECT_EQ(format_value(ValueType::Hex, 0xAB), "0x00AB");
  EXPECT_EQ(format_value(ValueType::Bits, 0x8001), "1000000000000001");
  EXPECT_EQ(format_value(ValueType::Int32, 0x80000000), "-2147483648");
  // Floats and doubles print the shortest text that reads back to the same bits.
  for (const float f : {0.1f, -3.4028235e38f, 1.17549435e-38f, 0.15972142f}) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    EXPECT_EQ(parse_value(ValueType::Float, format_value(ValueType::Float, bits)), bits);
  }
  for (const double d : {0.1, 6.02214076e23, -4.9e-324}) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    EXPECT_EQ(parse_value(ValueType::Double, format_value(ValueType::Double, bits)), bits);
  }
  EXPECT_EQ(format_json_value(ValueType::Float, std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN())), "null");
  EXPECT_EQ(format_json_value(ValueType::Double, std::bit_cast<std::uint64_t>(-std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(format_json_value(ValueType::Hex, 0x10), "\"0x0010\"");
}

}  // namespace
}  // namespace qvx::cli

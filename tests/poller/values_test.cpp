// Value syntax, value text and the byte orders of 32/64-bit values.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <limits>
#include <vector>

#include "value_type.hpp"
#include "word_order.hpp"

namespace qvx::cli {
namespace {

TEST(PollerValues, ParseEachTypesSyntax) {
  // bits is the raw pattern, not sign-extended past the type's width: Int32 -2 is 0xFFFFFFFE, and
  // Int16 -32768 is 0x8000.
  struct Row { ValueType t; const char *text; ValueBits bits; };
  const Row rows[] = {
      {ValueType::Uint16, "65535", 0xFFFF},   {ValueType::Uint16, "0x1F", 0x1F},
      {ValueType::Int16, "-32768", 0x8000},   {ValueType::Int16, "0xFFFF", 0xFFFF},
      {ValueType::Hex, "beef", 0xBEEF},       {ValueType::Hex, "0XBEEF", 0xBEEF},
      {ValueType::Bits, "101", 5},            {ValueType::Bits, "0b1000000000000000", 0x8000},
      {ValueType::Int32, "-2", 0xFFFFFFFE},   {ValueType::Uint32, "4294967295", 0xFFFFFFFF},
      {ValueType::Float, "1", 0x3F800000},    {ValueType::Float, "-2.5", 0xC0200000},
      {ValueType::Float, "-.5", 0xBF000000},
      {ValueType::Double, "1", 0x3FF0000000000000}, {ValueType::Double, "-0.5", 0xBFE0000000000000},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    const auto got = parse_value(r.t, r.text);
    // An assert, not an expect, because the next line dereferences the optional.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, r.bits);
  }
  // The whole text must be a number: a plus sign, a trailing space, a prefix with no digits and an
  // exponent are each refused for an integer type.
  for (const char *bad : {"", "+1", "1 ", "0x", "--1", "1e3"})
    EXPECT_FALSE(parse_value(ValueType::Uint16, bad).has_value()) << bad;
  // Out of range is refused, not wrapped or clamped: 2147483648 is one above the Int32 maximum,
  // and 1e39 is beyond the largest float, about 3.4e38.
  EXPECT_FALSE(parse_value(ValueType::Int32, "2147483648").has_value());
  EXPECT_FALSE(parse_value(ValueType::Float, "1e39").has_value());
}

TEST(PollerValues, TextIsExactAndJsonIsValid) {
  // A 16-bit register above 32767 also shows its signed reading, as mbpoll prints it.
  EXPECT_EQ(format_value(ValueType::Uint16, 32767), "32767");
  // The signed reading is the value less 65536: 32768 - 65536 = -32768.
  EXPECT_EQ(format_value(ValueType::Uint16, 0x8000), "32768 (-32768)");
  EXPECT_EQ(format_value(ValueType::Uint16, 0xFFFF), "65535 (-1)");
  // JSON output leaves out the signed reading, since "65535 (-1)" is no JSON number.
  EXPECT_EQ(format_json_value(ValueType::Uint16, 0xFFFF), "65535");
  EXPECT_EQ(format_value(ValueType::Int16, 0xFFFE), "-2");
  EXPECT_EQ(format_value(ValueType::Hex, 0xAB), "0x00AB");
  EXPECT_EQ(format_value(ValueType::Bits, 0x8001), "1000000000000001");
  EXPECT_EQ(format_value(ValueType::Int32, 0x80000000), "-2147483648");
  EXPECT_EQ(format_value(ValueType::Uint32, 0x80000000), "2147483648");
  // Floats and doubles print the shortest text that reads back to the same bits.
  for (const float f : {0.1f, -3.4028235e38f, 1.17549435e-38f, 0.15972142f}) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    // Comparing bits instead of numbers also catches a lost last digit, and an empty parse result
    // fails the comparison too.
    EXPECT_EQ(parse_value(ValueType::Float, format_value(ValueType::Float, bits)), bits);
  }
  // -4.9e-324 rounds to the negative subnormal nearest zero, so the smallest magnitude must
  // survive the round trip.
  for (const double d : {0.1, 6.02214076e23, -4.9e-324}) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    EXPECT_EQ(parse_value(ValueType::Double, format_value(ValueType::Double, bits)), bits);
  }
  // JSON has no literal for NaN or infinity, so both become null.
  EXPECT_EQ(format_json_value(ValueType::Float, std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN())), "null");
  EXPECT_EQ(format_json_value(ValueType::Double, std::bit_cast<std::uint64_t>(-std::numeric_limits<double>::infinity())), "null");
  // JSON has no hex numbers either, so the text goes out as a quoted string.
  EXPECT_EQ(format_json_value(ValueType::Hex, 0x10), "\"0x0010\"");
}

// The registers each order puts a value into, written out by hand from the
// letters: 0x0102030405060708 has bytes A=01 .. H=08.
TEST(PollerValues, ByteOrdersLayTheValueOutAsNamed) {
  struct Row { const char *order; std::uint64_t value; std::vector<std::uint16_t> regs; };
  const Row rows[] = {
      {"ABCD", 0x01020304, {0x0102, 0x0304}},
      {"CDAB", 0x01020304, {0x0304, 0x0102}},
      {"ABCDEFGH", 0x0102030405060708, {0x0102, 0x0304, 0x0506, 0x0708}},
      {"EFGHABCD", 0x0102030405060708, {0x0506, 0x0708, 0x0102, 0x0304}},
      {"GHEFCDAB", 0x0102030405060708, {0x0708, 0x0506, 0x0304, 0x0102}},
      {"HGFEDCBA", 0x0102030405060708, {0x0807, 0x0605, 0x0403, 0x0201}},
      // The help's example: 1.0 in each 64-bit order.
      {"ABCDEFGH", 0x3FF0000000000000, {0x3FF0, 0, 0, 0}},
      {"EFGHABCD", 0x3FF0000000000000, {0, 0, 0x3FF0, 0}},
      {"GHEFCDAB", 0x3FF0000000000000, {0, 0, 0, 0x3FF0}},
      {"HGFEDCBA", 0x3FF0000000000000, {0, 0, 0, 0xF03F}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.order);
    ByteOrder o{};
    // Only the letters are copied, without the terminating zero.
    std::copy_n(r.order, std::char_traits<char>::length(r.order), o.letters);
    std::array<std::uint16_t, 4> w{};
    // The span covers just the words the order uses: two for ABCD, four for ABCDEFGH.
    split_value(r.value, o, std::span<std::uint16_t>(w.data(), o.words()));
    EXPECT_EQ(std::vector<std::uint16_t>(w.begin(), w.begin() + o.words()), r.regs);
    // Joining starts from the handwritten registers, not from w, so matching mistakes in
    // split_value and join_value cannot cancel out.
    EXPECT_EQ(join_value(r.regs, o), r.value);
  }
  EXPECT_TRUE(order64_from_name("HGFEDCBA").has_value());
  // Not every permutation is a known order, and the 32-bit name CDAB is refused where a 64-bit one
  // is wanted.
  EXPECT_FALSE(order64_from_name("BADCFEHG").has_value());
  EXPECT_FALSE(order64_from_name("CDAB").has_value());
}

}  // namespace
}  // namespace qvx::cli

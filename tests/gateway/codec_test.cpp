// Values between registers and numbers: the byte orders as device manuals
// name them (A the most significant byte, registers high byte first on the
// wire), scale and offset, and writes checked against type and range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec.hpp"
#include "config.hpp"

namespace qvx::gw {
namespace {

// Checks the register codec in both directions with points built in memory: decode_words and
// json_value turn words into JSON text, encode_number and encode_text turn a value into words or a
// refusal. The tables hold register words written out by hand, and several layouts appear in both,
// so a fault shared by reading and writing still shows. A point built here sits at address 10, and
// the decoding loop counts on that when it places its block.
Point point(ValueType t, const char *order, double scale = 1, double offset = 0) {
  Point p;
  p.name = "p";
  p.type = t;
  std::snprintf(p.order.letters, sizeof p.order.letters, "%s", order);
  p.scale = scale;
  p.offset = offset;
  p.address = 10;
  return p;
}

// `regs` must be as long as the type is wide: one word for 16-bit types, two for 32-bit ones, four
// for Double. With fewer, the guard word behind the point would become part of the value.
struct DecodeCase {
  ValueType type;
  const char *order;
  double scale, offset;
  std::vector<std::uint16_t> regs;  // registers 10, 11, ... as the device holds them
  const char *json;
};

// The value is raw * scale + offset: Int16 0xFFFC is -4, so scale 0.5 and offset -40 give -2 - 40
// = -42. For the orders, 21.5f has the bytes A=41, B=AC, C=00, D=00; BADC swaps the bytes within
// each word (AC41 0000), CDAB swaps the words (0000 41AC).
TEST(GatewayCodec, DecodesTypesOrdersAndScale) {
  const DecodeCase cases[] = {
      {ValueType::Uint16, "AB", 1, 0, {0xFFFF}, "65535"},
      {ValueType::Int16, "AB", 1, 0, {0xFFFE}, "-2"},
      {ValueType::Int16, "BA", 1, 0, {0xFEFF}, "-2"},
      {ValueType::Hex, "AB", 1, 0, {0x00AB}, "\"0x00AB\""},
      {ValueType::Bits, "AB", 1, 0, {0x8001}, "\"1000000000000001\""},
      {ValueType::Uint16, "AB", 0.1, 0, {215}, "21.5"},
      {ValueType::Int16, "AB", 0.5, -40, {0xFFFC}, "-42"},
      // 21.5f is 0x41AC0000
      {ValueType::Float, "ABCD", 1, 0, {0x41AC, 0x0000}, "21.5"},
      {ValueType::Float, "CDAB", 1, 0, {0x0000, 0x41AC}, "21.5"},
      {ValueType::Float, "BADC", 1, 0, {0xAC41, 0x0000}, "21.5"},
      {ValueType::Float, "DCBA", 1, 0, {0x0000, 0xAC41}, "21.5"},
      {ValueType::Float, "ABCD", 1, 0, {0x7FC0, 0x0000}, "null"},  // NaN
      {ValueType::Int32, "ABCD", 1, 0, {0xFFFF, 0xFFFE}, "-2"},
      {ValueType::Uint32, "CDAB", 1, 0, {0x5678, 0x1234}, "305419896"},
      {ValueType::Uint32, "ABCD", 0.001, 0, {0x0001, 0x0000}, "65.536"},
      // 1.0 is 3FF0 0000 0000 0000
      {ValueType::Double, "ABCDEFGH", 1, 0, {0x3FF0, 0, 0, 0}, "1"},
      {ValueType::Double, "GHEFCDAB", 1, 0, {0, 0, 0, 0x3FF0}, "1"},
      {ValueType::Double, "HGFEDCBA", 1, 0, {0, 0, 0, 0xF03F}, "1"},
      {ValueType::Double, "EFGHABCD", 1, 0, {0, 0, 0x3FF0, 0}, "1"},
  };
  for (const DecodeCase &c : cases) {
    const Point p = point(c.type, c.order, c.scale, c.offset);
    std::vector<std::uint16_t> block = {0xDEAD};  // register 9, outside the point
    block.insert(block.end(), c.regs.begin(), c.regs.end());
    block.push_back(0xBEEF);
    // The 9 is the address of block[0], so the point at address 10 starts at index 1. An index off
    // by one takes in a guard word.
    const auto raw = decode_words(p, block, 9);
    EXPECT_EQ(json_value(p, raw), c.json) << cli::value_type_name(c.type) << " " << c.order;
  }
}

// A coil block holds one bit per word, unpacked. With the block starting at 5, address 7 is index
// 2 (a 0) and address 8 is index 3 (a 1).
TEST(GatewayCodec, BitsOfACoilBlock) {
  Point p;
  p.table = Table::Coils;
  p.type = ValueType::Bit;
  p.address = 7;
  const std::vector<std::uint16_t> bits = {0, 1, 0, 1};  // coils 5..8
  EXPECT_EQ(json_value(p, decode_words(p, bits, 5)), "0");
  p.address = 8;
  EXPECT_EQ(json_value(p, decode_words(p, bits, 5)), "1");
}

struct EncodeCase {
  ValueType type;
  const char *order;
  double scale, offset;
  double value;
  std::vector<std::uint16_t> regs;  // empty: refused
  const char *why;                  // part of the refusal
};

// Encoding runs the formula backwards, (value - offset) / scale, and wants a whole number for
// integer types: 21.5 / 0.1 gives 215, while 21.55 / 0.1 gives 215.5 and is refused, not rounded.
TEST(GatewayCodec, WritesAreCheckedAndLaidOutAsRead) {
  const EncodeCase cases[] = {
      {ValueType::Uint16, "AB", 1, 0, 65535, {0xFFFF}, ""},
      {ValueType::Uint16, "AB", 1, 0, 65536, {}, "out of the range of uint16 (0 to 65535)"},
      {ValueType::Uint16, "AB", 1, 0, -1, {}, "out of the range"},
      {ValueType::Uint16, "AB", 1, 0, 1.5, {}, "not a whole uint16"},
      {ValueType::Int16, "AB", 1, 0, -2, {0xFFFE}, ""},
      {ValueType::Int16, "BA", 1, 0, -2, {0xFEFF}, ""},
      {ValueType::Int16, "AB", 1, 0, 32768, {}, "out of the range of int16"},
      {ValueType::Uint16, "AB", 0.1, 0, 21.5, {215}, ""},
      {ValueType::Uint16, "AB", 0.1, 0, 21.55, {}, "not a whole uint16 after scale and offset"},
      {ValueType::Int16, "AB", 0.5, -40, -42, {0xFFFC}, ""},
      {ValueType::Float, "CDAB", 1, 0, 21.5, {0x0000, 0x41AC}, ""},
      {ValueType::Float, "ABCD", 1, 0, 1e39, {}, "float's range"},
      {ValueType::Int32, "ABCD", 1, 0, -2, {0xFFFF, 0xFFFE}, ""},
      {ValueType::Uint32, "CDAB", 1, 0, 305419896, {0x5678, 0x1234}, ""},
      {ValueType::Double, "GHEFCDAB", 1, 0, 1, {0, 0, 0, 0x3FF0}, ""},
  };
  for (const EncodeCase &c : cases) {
    const Point p = point(c.type, c.order, c.scale, c.offset);
    const auto e = encode_number(p, c.value);
    const std::string label = std::string(cli::value_type_name(c.type)) + " " + std::to_string(c.value);
    if (c.regs.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(e)) << label;
      EXPECT_NE(std::get<std::string>(e).find(c.why), std::string::npos) << label << ": " << std::get<std::string>(e);
      continue;
    }
    // std::get throws on the wrong alternative, so the kind is asserted first. The refusal text
    // streamed here is read only when the assertion fails, which is when `e` holds it.
    ASSERT_TRUE(std::holds_alternative<Encoded>(e)) << label << ": " << std::get<std::string>(e);
    const Encoded &enc = std::get<Encoded>(e);
    // Only the first `count` words belong to the value; comparing vectors checks their number as
    // well as their contents.
    EXPECT_EQ(std::vector<std::uint16_t>(enc.words, enc.words + enc.count), c.regs) << label;
  }
}

// The max itself is allowed: 20 passes, 21 is refused.
TEST(GatewayCodec, RangeOfThePointAndTextForms) {
  Point p = point(ValueType::Uint16, "AB");
  p.min = 10;
  p.max = 20;
  EXPECT_NE(std::get<std::string>(encode_number(p, 9)).find("below the point's min 10"), std::string::npos);
  EXPECT_NE(std::get<std::string>(encode_number(p, 21)).find("above the point's max 20"), std::string::npos);
  EXPECT_EQ(std::get<Encoded>(encode_number(p, 20)).words[0], 20);
  EXPECT_TRUE(std::holds_alternative<std::string>(encode_text(p, "0x10")));  // a number point takes numbers

  const Point hex = point(ValueType::Hex, "AB");
  EXPECT_EQ(std::get<Encoded>(encode_text(hex, "0x00FF")).words[0], 0x00FF);
  // 0x10000 needs 17 bits, one more than the register has.
  EXPECT_TRUE(std::holds_alternative<std::string>(encode_text(hex, "0x10000")));
  const Point bits = point(ValueType::Bits, "AB");
  EXPECT_EQ(std::get<Encoded>(encode_text(bits, "1000000000000001")).words[0], 0x8001);
}

}  // namespace
}  // namespace qvx::gw

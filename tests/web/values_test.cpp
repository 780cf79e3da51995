// Register words of typed values, written from the byte layouts devices use
// (IEEE 754 big-endian bytes, word orders ABCD / CDAB / ABCDEFGH ...), and the
// checks of values typed into the page.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "support/fresh_state.hpp"
#include "values.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::web {
namespace {

// `bits` is the value's bit pattern, right-aligned in 64 bits. The number of words also tells the
// test how many registers the type takes.
struct Layout {
  Type type;
  Order order;
  std::uint64_t bits;
  std::vector<std::uint16_t> words;  // as they lie in consecutive registers
};

// Goes through a 32-bit integer, so the upper half of the result is zero, as in the table's 32-bit
// patterns.
std::uint64_t f32(float f) { return std::bit_cast<std::uint32_t>(f); }
std::uint64_t f64(double d) { return std::bit_cast<std::uint64_t>(d); }

// Checks each row in both directions, because a mistake made alike in joining and splitting would
// pass a mere round trip. For example, 0x12345678 in little order has the bytes 78 56 34 12, so
// its words are 0x7856 and 0x3412. The library order of a double puts the low 32 bits first, with
// the high word leading in each half.
TEST(WebValues, WordOrdersMatchTheByteLayouts) {
  const Layout cases[] = {
      {Type::Uint16, Order::Low, 0x1234, {0x1234}},
      {Type::Float, Order::High, f32(1.0f), {0x3F80, 0x0000}},            // ABCD
      {Type::Float, Order::Low, f32(1.0f), {0x0000, 0x3F80}},             // CDAB
      {Type::Float, Order::Library, f32(-2.5f), {0xC020, 0x0000}},        // the class's 32-bit order is ABCD
      {Type::Int32, Order::High, 0xFFFFFFFEu, {0xFFFF, 0xFFFE}},
      {Type::Uint32, Order::Low, 0x12345678u, {0x5678, 0x1234}},
      {Type::Double, Order::High, f64(1.0), {0x3FF0, 0x0000, 0x0000, 0x0000}},   // ABCDEFGH
      {Type::Double, Order::Low, f64(1.0), {0x0000, 0x0000, 0x0000, 0x3FF0}},    // GHEFCDAB
      {Type::Double, Order::Library, 0x1111222233334444ull, {0x3333, 0x4444, 0x1111, 0x2222}},  // EFGHABCD
      {Type::Float, Order::Little, f32(1.0f), {0x0000, 0x803F}},                                // DCBA
      {Type::Uint32, Order::Little, 0x12345678u, {0x7856, 0x3412}},
      {Type::Double, Order::Little, f64(1.0), {0x0000, 0x0000, 0x0000, 0xF03F}},                // HGFEDCBA
      {Type::Double, Order::Little, 0x0102030405060708ull, {0x0807, 0x0605, 0x0403, 0x0201}},
      {Type::Int16, Order::Little, 0x1234, {0x1234}},  // a 16-bit value has no byte order to choose
  };
  for (const Layout &c : cases) {
    SCOPED_TRACE(std::string(type_name(c.type)) + " " + order_name(c.order));
    EXPECT_EQ(join_words(c.type, c.order, c.words.data()), c.bits);
    // Sized from the table beforehand, because split_words gets only a bare pointer and can't make
    // room itself.
    std::vector<std::uint16_t> w(c.words.size());
    split_words(c.type, c.order, c.bits, w.data());
    EXPECT_EQ(w, c.words);
  }
}

class WebLibraryOrder : public qvx::test::FreshState {};

// "library" must be exactly what the class's own typed accessors lay down.
TEST_F(WebLibraryOrder, IsTheClassDefault) {
  // The double takes registers 10 to 13 and the float 20 and 21, so they don't overlap.
  QuorvexNET::Quorvex q;
  q.SetDouble(10, 1234.5678);
  q.SetFloat(20, -0.25f);
  std::uint16_t d[4], f[2];
  // Read one register at a time, since reading back through a typed accessor would undo the word
  // order that is being checked.
  for (int i = 0; i < 4; ++i) d[i] = q.GetReg(static_cast<std::uint16_t>(10 + i));
  for (int i = 0; i < 2; ++i) f[i] = q.GetReg(static_cast<std::uint16_t>(20 + i));
  EXPECT_EQ(join_words(Type::Double, Order::Library, d), f64(1234.5678));
  EXPECT_EQ(join_words(Type::Float, Order::Library, f), f32(-0.25f));
}

// The patterns are read by type: 0xFFFF is -1 as int16, and 0x8000 has only the sign bit set, so
// it is -32768. The text of a float is short, "0.1" and not the longer decimal expansion of the
// nearest float.
TEST(WebValues, TextAndJson) {
  EXPECT_EQ(value_text(Type::Hex, 0xBEEF), "0xBEEF");
  EXPECT_EQ(value_text(Type::Bits, 0x8001), "1000000000000001");
  EXPECT_EQ(value_text(Type::Int16, 0xFFFF), "-1");
  EXPECT_EQ(value_text(Type::Int32, 0x80000000u), "-2147483648");
  EXPECT_EQ(value_text(Type::Float, f32(21.5f)), "21.5");
  EXPECT_EQ(value_text(Type::Float, f32(0.1f)), "0.1");
  EXPECT_EQ(value_text(Type::Double, f64(-1e300)), "-1e+300");
  EXPECT_EQ(value_text(Type::Float, 0x7FC00000u), "nan");
  EXPECT_TRUE(value_json(Type::Float, 0x7F800000u).is_null());  // JSON has no infinity
  EXPECT_EQ(value_json(Type::Uint16, 65535), 65535);
  EXPECT_EQ(value_json(Type::Int16, 0x8000), -32768);
}

// `bits` counts only when ok is true and `message` only when it is false; the other one is a
// filler.
struct WriteCase {
  Type type;
  nlohmann::json value;
  bool ok;
  std::uint64_t bits;   // when ok
  const char *message;  // a part of the error when not
};

TEST(WebValues, ParsesWriteValuesOrSaysWhatFits) {
  using nlohmann::json;
  // Many cases come in pairs around a limit, such as 32768 for int16, whose largest value is
  // 32767. 2.0 passes as a whole number while "1.5" does not. Seventeen binary digits are one too
  // many for a register, and 1e39 is beyond the largest float, about 3.4e38. A JSON true is
  // refused, not taken as 1.
  const WriteCase cases[] = {
      {Type::Uint16, "65535", true, 0xFFFF, ""},
      {Type::Uint16, 42, true, 42, ""},
      {Type::Uint16, " 7 ", true, 7, ""},
      {Type::Uint16, "0x1A2B", true, 0x1A2B, ""},
      {Type::Uint16, "70000", false, 0, "'70000' does not fit uint16: accepts 0 to 65535"},
      {Type::Uint16, -1, false, 0, "does not fit uint16"},
      {Type::Uint16, "1.5", false, 0, "whole numbers only"},
      {Type::Uint16, 2.0, true, 2, ""},
      {Type::Uint16, "abc", false, 0, "accepts a whole number"},
      {Type::Uint16, "", false, 0, "accepts a whole number"},
      {Type::Uint16, true, false, 0, "is a number or its text"},
      {Type::Uint16, json::array({1}), false, 0, "is a number or its text"},
      {Type::Uint16, nullptr, false, 0, "is a number or its text"},
      {Type::Uint16, 1e300, false, 0, "does not fit"},
      {Type::Uint16, "99999999999999999999999", false, 0, "does not fit uint16"},
      {Type::Int16, "-32768", true, 0x8000, ""},
      {Type::Int16, "32768", false, 0, "does not fit int16: accepts -32768 to 32767"},
      {Type::Int16, "0xFFFF", true, 0xFFFF, ""},  // hex names the bit pattern
      {Type::Hex, "beef", true, 0xBEEF, ""},
      {Type::Hex, "0x10000", false, 0, "does not fit hex"},
      {Type::Hex, "xyz", false, 0, "hex digits"},
      {Type::Bits, "1010", true, 10, ""},
      {Type::Bits, "10102", false, 0, "binary digits"},
      {Type::Bits, "11111111111111111", false, 0, "binary digits"},
      {Type::Int32, "-2147483648", true, 0x80000000u, ""},
      {Type::Int32, "2147483648", false, 0, "does not fit int32"},
      {Type::Uint32, "4294967295", true, 0xFFFFFFFFu, ""},
      {Type::Uint32, "4294967296", false, 0, "does not fit uint32"},
      {Type::Float, "21.5", true, f32(21.5f), ""},
      {Type::Float, -1e-3, true, f32(-1e-3f), ""},
      {Type::Float, "1e39", false, 0, "does not fit float"},
      {Type::Float, "nan", false, 0, "does not fit float"},
      {Type::Float, "inf", false, 0, "does not fit float"},
      {Type::Float, "1,5", false, 0, "accepts a decimal number"},
      {Type::Double, "1e300", true, f64(1e300), ""},
      {Type::Double, "-inf", false, 0, "does not fit double"},
  };
  for (const WriteCase &c : cases) {
    // dump() keeps the quotes of a text, so the number 42 and the text "42" can be told apart in a
    // failure.
    SCOPED_TRACE(std::string(type_name(c.type)) + " " + c.value.dump());
    std::string error;
    const auto bits = parse_write_value(c.type, c.value, error);
    EXPECT_EQ(bits.has_value(), c.ok) << error;
    // When a value that should parse does not, the check above has reported it, and the empty
    // optional must not be dereferenced here.
    if (c.ok && bits) {
      EXPECT_EQ(*bits, c.bits);
    } else if (!c.ok) {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace qvx::web

/*
 * Converts values between text and the raw bit pattern the rest of the program passes around. One
 * table holds each type's name, register count and accepted syntax. The parsers take the whole
 * text or give nullopt, so trailing characters, blanks and overflow are refused and not cut off.
 * parse_value and format_value use the same low-bit layout, with signed values in two's
 * complement; the JSON form reuses the plain text except where that would not be valid JSON.
 */
#include "value_type.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace qvx::cli {
namespace {

struct TypeInfo {
  ValueType type;
  const char *name;
  unsigned words;
  const char *syntax;
};

// The rows must stand in the order of the ValueType enumerators, because info uses the enumerator
// as the index. A type added to one has to be added at the same place in the other.
constexpr TypeInfo kTypes[] = {
    {ValueType::Int16, "int16", 1, "-32768 to 32767, or 0x0000 to 0xFFFF"},
    {ValueType::Uint16, "uint16", 1, "0 to 65535, or 0x0000 to 0xFFFF"},
    {ValueType::Hex, "hex", 1, "hex digits 0 to FFFF, with or without 0x"},
    {ValueType::Bits, "bits", 1, "1 to 16 binary digits, bit 15 first"},
    {ValueType::Int32, "int32", 2, "-2147483648 to 2147483647, or 0x0 to 0xFFFFFFFF"},
    {ValueType::Uint32, "uint32", 2, "0 to 4294967295, or 0x0 to 0xFFFFFFFF"},
    {ValueType::Float, "float", 2, "a decimal number such as 3.25 or -1e-3"},
    {ValueType::Double, "double", 4, "a decimal number such as 3.25 or -1e-3"},
    {ValueType::Bit, "bit", 1, "0 or 1"},
};

const TypeInfo &info(ValueType t) { return kTypes[static_cast<unsigned>(t)]; }

// Whole text as an unsigned number in `base`; nothing else may follow.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, int base) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  // from_chars takes no sign, blank or 0x prefix for an unsigned number and reports overflow
  // through ec. Comparing `end` refuses leftovers such as the "x" in "12x".
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Setting bit 0x20 turns ASCII capitals into small letters and leaves '0' alone, so "0X1F" becomes
// "1F". Only s is folded, so p must be given in lower case. s stays untouched unless the whole
// prefix matches.
bool strip_prefix(std::string_view &s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i)
    if ((s[i] | 0x20) != p[i]) return false;
  s.remove_prefix(p.size());
  return true;
}

// Decimal (signed when min < 0) or 0x-hex up to `hex_max`, which is taken
// as the raw bit pattern.
std::optional<ValueBits> parse_integer(std::string_view s, std::int64_t min, std::int64_t max,
                                       std::uint64_t hex_max) {
  // The prefix is tested before the sign, so "-0x1" is refused: after the minus only decimal
  // digits are accepted.
  if (strip_prefix(s, "0x")) {
    const auto v = parse_unsigned(s, 16);
    if (!v || *v > hex_max) return std::nullopt;
    return *v;
  }
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  const auto v = parse_unsigned(s, 10);
  if (!v) return std::nullopt;
  if (negative) {
    // -min is formed in 64 bits, so it holds even for INT32_MIN. The bound also keeps the negation
    // below from overflowing.
    if (min >= 0 || *v > static_cast<std::uint64_t>(-min)) return std::nullopt;
    // The mask cuts the two's complement to the type's width: "-1" as int16 gives 0xFFFF, the same
    // bits as the text "0xFFFF".
    return static_cast<std::uint64_t>(-static_cast<std::int64_t>(*v)) & hex_max;
  }
  if (*v > static_cast<std::uint64_t>(max)) return std::nullopt;
  return *v;
}

// The decimal sign is a point whatever the locale. A number outside F's range, such as 1e99 for a
// float, gives nullopt and not infinity.
template <class F>
std::optional<F> parse_real(std::string_view s) {
  F v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// to_chars writes the fewest digits that read back as the same F, so a float must not be widened
// first: 0.1f gives "0.1", but as a double it would show its rounding digits. It adds no
// terminating zero, hence the length from r.ptr.
template <class F>
std::string shortest(F v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::optional<ValueType> value_type_from_name(std::string_view name) {
  for (const TypeInfo &t : kTypes)
    if (name == t.name) return t.type;
  return std::nullopt;
}

// "4" keeps the default uint16, "3:float" sets both table and type, and "float" leaves table_given
// false, which lets Poller::poll change tables. "4float" and "3:" give nullopt.
std::optional<TypeChoice> parse_type_option(std::string_view text) {
  TypeChoice c;
  if (text == "0" || text == "1") {  // mbpoll's coils and discrete inputs
    c.type = ValueType::Bit;
    c.table = text == "0" ? Table::Coils : Table::Inputs;
    c.table_given = true;
    return c;
  }
  if (!text.empty() && (text[0] == '3' || text[0] == '4')) {
    c.table = text[0] == '3' ? Table::Input : Table::Holding;
    c.table_given = true;
    text.remove_prefix(1);
    if (text.empty()) return c;
    if (text[0] != ':') return std::nullopt;
    text.remove_prefix(1);
    if (text == "int") {  // mbpoll's 32-bit integer
      c.type = ValueType::Int32;
      return c;
    }
  }
  const auto t = value_type_from_name(text);
  if (!t || *t == ValueType::Bit) return std::nullopt;  // bits live in their own tables
  c.type = *t;
  // True for "4:hex" but not for plain "hex", so the two spellings differ in how write values are
  // read.
  c.hex_as_number = c.table_given && c.type == ValueType::Hex;
  return c;
}

const char *value_type_name(ValueType t) { return info(t).name; }
unsigned words_per_value(ValueType t) { return info(t).words; }
const char *value_syntax(ValueType t) { return info(t).syntax; }

// The result is right-aligned in 64 bits, with the bits above the type's width zero.
std::optional<ValueBits> parse_value(ValueType t, std::string_view s) {
  switch (t) {
    case ValueType::Int16: return parse_integer(s, -32768, 32767, 0xFFFF);
    case ValueType::Uint16: return parse_integer(s, 0, 65535, 0xFFFF);
    case ValueType::Int32: return parse_integer(s, INT32_MIN, INT32_MAX, 0xFFFFFFFF);
    case ValueType::Uint32: return parse_integer(s, 0, UINT32_MAX, 0xFFFFFFFF);
    case ValueType::Hex: {
      strip_prefix(s, "0x");
      const auto v = parse_unsigned(s, 16);
      if (!v || *v > 0xFFFF) return std::nullopt;
      return *v;
    }
    case ValueType::Bits: {
      strip_prefix(s, "0b");
      // The limit counts digits, so 17 are refused even if the first is 0. Shorter text fills from
      // bit 0: "101" is 5.
      if (s.size() > 16) return std::nullopt;
      return parse_unsigned(s, 2);
    }
    case ValueType::Float: {
      const auto v = parse_real<float>(s);
      if (!v) return std::nullopt;
      return std::bit_cast<std::uint32_t>(*v);
    }
    case ValueType::Double: {
      const auto v = parse_real<double>(s);
      if (!v) return std::nullopt;
      return std::bit_cast<std::uint64_t>(*v);
    }
    case ValueType::Bit:
      if (s == "0" || s == "1") return static_cast<ValueBits>(s[0] - '0');
      return std::nullopt;
  }
  return std::nullopt;
}

// The casts keep only the type's low bits, so the same pattern reads by type: 0xFFFF is -1 as
// int16 and 65535 as uint16.
std::string format_value(ValueType t, ValueBits bits) {
  switch (t) {
    case ValueType::Int16: return std::to_string(static_cast<std::int16_t>(bits));
    case ValueType::Uint16: {
      const auto v = static_cast<std::uint16_t>(bits);
      std::string s = std::to_string(v);
      // 40000 becomes "40000 (-25536)", which is 40000 - 65536.
      if (v > 32767) s += " (" + std::to_string(static_cast<std::int16_t>(v)) + ")";
      return s;
    }
    case ValueType::Hex: {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(bits & 0xFFFF));
      return buf;
    }
    case ValueType::Bits: {
      std::string s(16, '0');
      // Character 0 is bit 15, so 5 gives "0000000000000101".
      for (unsigned i = 0; i < 16; ++i)
        if (bits & (1u << (15 - i))) s[i] = '1';
      return s;
    }
    case ValueType::Int32: return std::to_string(static_cast<std::int32_t>(bits));
    case ValueType::Uint32: return std::to_string(static_cast<std::uint32_t>(bits));
    case ValueType::Float: return shortest(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    case ValueType::Double: return shortest(std::bit_cast<double>(bits));
    case ValueType::Bit: return bits ? "1" : "0";
  }
  return {};
}

// uint16 is handled apart because the signed reading in parentheses is no JSON number. Hex and
// bits are quoted since JSON has neither 0x numbers nor leading zeros, and it has no way to write
// infinity or NaN.
std::string format_json_value(ValueType t, ValueBits bits) {
  switch (t) {
    case ValueType::Uint16: return std::to_string(static_cast<std::uint16_t>(bits));
    case ValueType::Hex:
    case ValueType::Bits: return '"' + format_value(t, bits) + '"';
    case ValueType::Float:
      if (!std::isfinite(std::bit_cast<float>(static_cast<std::uint32_t>(bits)))) return "null";
      break;
    case ValueType::Double:
      if (!std::isfinite(std::bit_cast<double>(bits))) return "null";
      break;
    default: break;
  }
  return format_value(t, bits);
}

}  // namespace qvx::cli

/*
 * Converts block values between register words, bit patterns, JSON and text. Reading goes from
 * join_words() to value_json() or value_text(); writing goes from parse_write_value() to
 * split_words(). The bit pattern in the low bits of a 64-bit integer is the common form between
 * the two halves, and word order matters only in joining and splitting. The functions share no
 * state beyond constant tables, whose entries must follow the order of the enums.
 */
#include "values.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qvx::web {
namespace {

// The index of the matching name becomes the enum value. Matching is exact, including case, and an
// unknown name gives nullopt.
template <class E, std::size_t N>
std::optional<E> from_name(const char *const (&names)[N], std::string_view s) {
  for (std::size_t i = 0; i < N; ++i)
    if (s == names[i]) return static_cast<E>(i);
  return std::nullopt;
}

constexpr const char *kTables[] = {"holding", "input", "coils", "discrete"};
// Indexed by the enum value, so a new type needs its name at the same position as in Type. The
// command line also finds types by these names.
constexpr const char *kTypes[] = {"int16", "uint16", "hex", "bits", "int32", "uint32", "float", "double"};
constexpr const char *kOrders[] = {"high", "low", "library", "little"};

// Word k of the value (k = 0 least significant) lies in register slot order[k].
const int *slots(unsigned words, Order o) {
  static constexpr int kHigh2[] = {1, 0}, kLow2[] = {0, 1};
  // In kLib4 the lowest word lies in slot 1, the next in slot 0, then 3 and 2, so the registers
  // read w1 w0 w3 w2.
  static constexpr int kHigh4[] = {3, 2, 1, 0}, kLow4[] = {0, 1, 2, 3}, kLib4[] = {1, 0, 3, 2};
  const bool low = o == Order::Low || o == Order::Little;
  // Library is not low, so for two words it gives the same slots as High.
  if (words == 2) return low ? kLow2 : kHigh2;
  if (low) return kLow4;
  return o == Order::Library ? kLib4 : kHigh4;
}

// Little lies as Low with the two bytes of every register swapped.
std::uint16_t bytes_of(Order o, std::uint16_t w) {
  // 0x1234 becomes 0x3412. The swap undoes itself, so joining and splitting can both use it.
  return o == Order::Little ? static_cast<std::uint16_t>(w << 8 | w >> 8) : w;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// The integer a text names: decimal with an optional sign, 0x-hex, or (for
// bits) binary digits. Out-of-range text stays nullopt.
std::optional<std::int64_t> integer_text(Type t, std::string_view s) {
  int base = 10;
  bool neg = false;
  if (t == Type::Bits) {
    base = 2;
    // Counts digits, not value: seventeen digits are refused even when the first is zero.
    if (s.size() > 16) return std::nullopt;
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (t == Type::Hex) {
    // Bare digits are hex here, so "10" means 16. Neither hex nor bits takes a sign, as from_chars
    // finds no unsigned number in "-1".
    base = 16;
  } else if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // On overflow from_chars still runs past all the digits, so the end test catches trailing text
  // either way. "99999999999999999999" becomes 2^41, beyond every 32-bit range yet small enough to
  // negate, and the caller reports it as not fitting rather than as bad syntax.
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (end != s.data() + s.size() || (ec != std::errc{} && ec != std::errc::result_out_of_range)) return std::nullopt;
  // Digits too many for any type: a number all the same, past every range.
  if (ec == std::errc::result_out_of_range || v > (std::uint64_t{1} << 40)) v = std::uint64_t{1} << 41;
  return neg ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
}

std::optional<double> real_text(std::string_view s) {
  double v = 0;
  // Independent of the locale, so the decimal sign is a point. "inf" and "nan" are read as well;
  // parse_write_value() turns them down.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Range {
  std::int64_t lo, hi;
  const char *text;
};

Range range_of(Type t) {
  switch (t) {
    case Type::Int16: return {-32768, 32767, "-32768 to 32767"};
    case Type::Uint16: return {0, 65535, "0 to 65535"};
    case Type::Hex: return {0, 65535, "0x0000 to 0xFFFF"};
    case Type::Bits: return {0, 65535, "up to 16 binary digits"};
    case Type::Int32: return {-2147483648LL, 2147483647LL, "-2147483648 to 2147483647"};
    case Type::Uint32: return {0, 4294967295LL, "0 to 4294967295"};
    // Float and Double have their own checks in parse_write_value() and do not get here from it.
    default: return {0, 0, ""};
  }
}

std::string shown(const nlohmann::json &v) {
  std::string s = v.is_string() ? v.get<std::string>() : v.dump();
  if (s.size() > 40) s = s.substr(0, 40) + "...";
  return s;
}

template <class F>
std::string shortest(F f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[40];
  // Gives the shortest text that reads back as the same value. The template keeps a float a float,
  // so 0.1f shows as 0.1 and not with the digits of its double. to_chars writes no terminator,
  // hence the length from r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, r.ptr);
}

}  // namespace

std::optional<Table> table_from_name(std::string_view s) { return from_name<Table>(kTables, s); }
std::optional<Type> type_from_name(std::string_view s) { return from_name<Type>(kTypes, s); }
std::optional<Order> order_from_name(std::string_view s) { return from_name<Order>(kOrders, s); }
const char *table_name(Table t) { return kTables[static_cast<int>(t)]; }
const char *type_name(Type t) { return kTypes[static_cast<int>(t)]; }
const char *order_name(Order o) { return kOrders[static_cast<int>(o)]; }

unsigned words_of(Type t) {
  switch (t) {
    case Type::Int32:
    case Type::Uint32:
    case Type::Float: return 2;
    case Type::Double: return 4;
    default: return 1;
  }
}

// Registers 0x41AC 0x0000 in High order, 0x0000 0x41AC in Low and 0x0000 0xAC41 in Little all give
// 0x41AC0000, the float 21.5. A one-register value is returned as it is, whatever the order.
std::uint64_t join_words(Type t, Order o, const std::uint16_t *w) {
  const unsigned n = words_of(t);
  if (n == 1) return w[0];
  const int *at = slots(n, o);
  std::uint64_t v = 0;
  // Each word is widened before the shift, which reaches 48 bits for the top word of a double.
  for (unsigned k = 0; k < n; ++k) v |= std::uint64_t{bytes_of(o, w[at[k]])} << (16 * k);
  return v;
}

// The inverse of join_words() for the same type and order. It writes words_of(t) registers, and w
// must have room for them.
void split_words(Type t, Order o, std::uint64_t bits, std::uint16_t *w) {
  const unsigned n = words_of(t);
  if (n == 1) {
    w[0] = static_cast<std::uint16_t>(bits);
    return;
  }
  const int *at = slots(n, o);
  for (unsigned k = 0; k < n; ++k) w[at[k]] = bytes_of(o, static_cast<std::uint16_t>(bits >> (16 * k)));
}

nlohmann::json value_json(Type t, std::uint64_t bits) {
  switch (t) {
    // The narrowing cast brings back the sign: 0xFFFF becomes -1.
    case Type::Int16: return static_cast<std::int16_t>(bits);
    case Type::Int32: return static_cast<std::int32_t>(bits);
    case Type::Uint32: return static_cast<std::uint32_t>(bits);
    case Type::Float: {
      const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
      // JSON has no infinity or NaN. A finite float is widened to double, so its JSON number can
      // show more digits than value_text() does.
      return std::isfinite(f) ? nlohmann::json(static_cast<double>(f)) : nlohmann::json(nullptr);
    }
    case Type::Double: {
      const double d = std::bit_cast<double>(bits);
      return std::isfinite(d) ? nlohmann::json(d) : nlohmann::json(nullptr);
    }
    default: return static_cast<std::uint16_t>(bits);
  }
}

std::string value_text(Type t, std::uint64_t bits) {
  switch (t) {
    case Type::Hex: {
      char buf[8];
      // The mask holds the output to four digits, so text and terminator take 7 of the 8 bytes.
      std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(bits & 0xFFFF));
      return buf;
    }
    case Type::Bits: {
      std::string s(16, '0');
      // The leftmost character is bit 15, so 5 gives 0000000000000101.
      for (int i = 0; i < 16; ++i)
        if (bits & (1u << (15 - i))) s[i] = '1';
      return s;
    }
    case Type::Float: return shortest(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    case Type::Double: return shortest(std::bit_cast<double>(bits));
    default: return value_json(t, bits).dump();
  }
}

// Numbers and text end up in the same checks. Integer types are refused in three steps with a
// message each: not whole, not readable, out of range.
std::optional<std::uint64_t> parse_write_value(Type t, const nlohmann::json &v, std::string &error) {
  if (!v.is_number() && !v.is_string()) {
    error = std::string("value: a ") + type_name(t) + " value is a number or its text";
    return std::nullopt;
  }
  const std::string text = v.is_string() ? trimmed(v.get<std::string>()) : std::string();
  const std::string quoted = "value '" + shown(v) + "'";

  if (t == Type::Float || t == Type::Double) {
    const std::optional<double> d = v.is_string() ? real_text(text) : std::optional<double>(v.get<double>());
    if (!d) {
      error = quoted + ": " + type_name(t) + " accepts a decimal number such as 21.5 or -1e-3";
      return std::nullopt;
    }
    // The size is tested on the double, before the cast below: 1e39 is finite as a double but has
    // no finite float.
    if (!std::isfinite(*d) || (t == Type::Float && std::fabs(*d) > std::numeric_limits<float>::max())) {
      error = quoted + " does not fit " + type_name(t) +
              (t == Type::Float ? ": accepts finite numbers up to 3.4028235e38 in size" : ": accepts finite numbers");
      return std::nullopt;
    }
    if (t == Type::Double) return std::bit_cast<std::uint64_t>(*d);
    return std::bit_cast<std::uint32_t>(static_cast<float>(*d));
  }

  const Range r = range_of(t);
  std::optional<std::int64_t> n;
  bool whole = true;
  if (v.is_number_integer()) {
    // An unsigned JSON number above the int64 range would turn negative in get<int64_t>(), so
    // large ones are replaced by 2^41, which fails the range test.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > (std::uint64_t{1} << 40)) n = std::int64_t{1} << 41;
    else n = v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    whole = std::isfinite(d) && d == std::floor(d);
    // 5.0 is accepted as 5. The bound keeps the cast within int64; anything larger, of either
    // sign, becomes 2^41 and is refused as out of range.
    if (whole) n = std::fabs(d) < 1e15 ? static_cast<std::int64_t>(d) : std::int64_t{1} << 41;
  } else {
    n = integer_text(t, text);
    whole = n || t == Type::Hex || t == Type::Bits || !real_text(text);  // "1.5" is a number, not a whole one
  }
  if (!whole) {
    error = quoted + ": " + type_name(t) + " accepts whole numbers only (" + r.text + ")";
    return std::nullopt;
  }
  if (!n) {
    const char *syntax = t == Type::Bits  ? "binary digits such as 0000000000001010"
                         : t == Type::Hex ? "hex digits such as 0x1A2B or 1A2B"
                                          : "a whole number, decimal or 0x-hex";
    error = quoted + ": " + type_name(t) + " accepts " + syntax;
    return std::nullopt;
  }
  // 0x-hex names the register's bit pattern, so 0xFFFF is a valid int16 (-1).
  const bool pattern = v.is_string() && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // For int16 the upper limit becomes 2 * 32767 + 1 = 65535, for int32 4294967295. Unsigned types
  // keep theirs, as their lower limit is 0.
  const std::int64_t hi = pattern && r.lo < 0 ? 2 * r.hi + 1 : r.hi;
  const std::int64_t lo = pattern ? 0 : r.lo;
  if (*n < lo || *n > hi) {
    error = quoted + " does not fit " + type_name(t) + ": accepts " + r.text;
    return std::nullopt;
  }
  const unsigned width = 16 * words_of(t);
  // Cuts a negative number to its two's complement pattern: -1 as int16 becomes 0xFFFF. Double has
  // returned above, so width is 16 or 32 and the shift stays below 64.
  return static_cast<std::uint64_t>(*n) & ((std::uint64_t{1} << width) - 1);
}

}  // namespace qvx::web

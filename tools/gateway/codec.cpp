/*
 * Converts in both directions between a point's words and its engineering value. On the way out
 * the words are joined into raw bits in the point's byte order, then scaled and printed as JSON.
 * On the way back the value is checked against the point's limits, unscaled, checked against its
 * type and split into words; a refusal comes back as a text in place of the words.
 */
#include "codec.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace qvx::gw {
namespace {

// The value sits in the low bits, and the cast gives them their sign or floating-point meaning:
// 0xFFFF is -1 as Int16 and 65535 in the default case.
double raw_number(ValueType t, ValueBits b) {
  switch (t) {
    case ValueType::Int16: return static_cast<std::int16_t>(b);
    case ValueType::Int32: return static_cast<std::int32_t>(b);
    case ValueType::Uint32: return static_cast<std::uint32_t>(b);
    case ValueType::Float: return std::bit_cast<float>(static_cast<std::uint32_t>(b));
    case ValueType::Double: return std::bit_cast<double>(b);
    default: return static_cast<std::uint16_t>(b);
  }
}

// JSON has no NaN or infinity, so those become null. For the rest to_chars gives the fewest digits
// that read back as the same double, and it ignores the locale, so the decimal point is always a
// dot.
std::string shortest(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string show(double v) { return shortest(v); }

Encoded from_bits(const Point &p, ValueBits bits) {
  Encoded e;
  if (cli::is_bit_table(p.table)) {
    e.words[0] = static_cast<std::uint16_t>(bits & 1);
    e.count = 1;
    return e;
  }
  e.count = p.width();
  cli::split_value(bits, p.order, std::span<std::uint16_t>(e.words, e.count));
  return e;
}

}  // namespace

// The block must cover the whole point. A point at address 103 in a block that starts at 100
// begins at words[3].
ValueBits decode_words(const Point &p, std::span<const std::uint16_t> words, std::uint16_t block_start) {
  const std::size_t at = p.address - block_start;
  if (cli::is_bit_table(p.table)) return words[at] & 1;
  return cli::join_value(words.subspan(at, p.width()), p.order);
}

// An unscaled value keeps its type's own text. A scaled one goes through double: raw 215 with
// scale 0.1 and offset 0 is published as 21.5.
std::string json_value(const Point &p, ValueBits raw) {
  if (!p.scaled()) return cli::format_json_value(p.type, raw);
  return shortest(raw_number(p.type, raw) * p.scale + p.offset);
}

std::variant<Encoded, std::string> encode_number(const Point &p, double value) {
  if (!std::isfinite(value)) return std::string("the value is not a finite number");
  // min and max are engineering values, so they are compared before scale and offset are undone.
  if (p.min && value < *p.min) return "the value " + show(value) + " is below the point's min " + show(*p.min);
  if (p.max && value > *p.max) return "the value " + show(value) + " is above the point's max " + show(*p.max);
  // The config loader refuses a scale of 0, so this division has a divisor.
  const double raw = (value - p.offset) / p.scale;
  if (p.type == ValueType::Float) {
    // Tested before the cast, because converting a double beyond float's range is undefined.
    if (std::fabs(raw) > std::numeric_limits<float>::max()) return std::string("the value is out of a float's range");
    return from_bits(p, std::bit_cast<std::uint32_t>(static_cast<float>(raw)));
  }
  if (p.type == ValueType::Double) return from_bits(p, std::bit_cast<std::uint64_t>(raw));
  // Integer types: the raw value must be whole, within rounding of the scale.
  const double whole = std::nearbyint(raw);
  // The division can miss a whole number by a rounding error, so a small relative difference is
  // let through. With scale 0.1, 21.5 comes to 215 and passes, while 21.55 comes to 215.5 and is
  // refused.
  if (std::fabs(raw - whole) > 1e-9 * std::max(1.0, std::fabs(raw)))
    return "the value " + show(value) + " is not a whole " + cli::value_type_name(p.type) +
           (p.scaled() ? " after scale and offset" : "");
  // These limits serve Uint16 and the Hex and Bits patterns; the switch changes them for the other
  // types.
  double lo = 0, hi = 65535;
  switch (p.type) {
    case ValueType::Int16: lo = -32768, hi = 32767; break;
    case ValueType::Int32: lo = -2147483648.0, hi = 2147483647.0; break;
    case ValueType::Uint32: hi = 4294967295.0; break;
    case ValueType::Bit: hi = 1; break;
    default: break;
  }
  if (whole < lo || whole > hi)
    return "the value " + show(value) + " is out of the range of " + cli::value_type_name(p.type) + " (" + show(lo * p.scale + p.offset) +
           " to " + show(hi * p.scale + p.offset) + ")";
  // The step through int64 gives a negative value its two's complement bits, where a direct cast
  // from double to unsigned would be undefined. The mask then cuts them to the point's width: -1
  // in one register is 0xFFFF.
  const auto bits = static_cast<ValueBits>(static_cast<std::int64_t>(whole));
  return from_bits(p, bits & (p.width() == 1 ? 0xFFFFu : 0xFFFFFFFFu));
}

std::variant<Encoded, std::string> encode_text(const Point &p, const std::string &text) {
  if (p.type != ValueType::Hex && p.type != ValueType::Bits)
    return std::string("a ") + cli::value_type_name(p.type) + " point takes a number";
  const auto bits = cli::parse_value(p.type, text);
  if (!bits) return "'" + text + "' is not " + cli::value_syntax(p.type);
  return from_bits(p, *bits);
}

}  // namespace qvx::gw

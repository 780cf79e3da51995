// A point's value between the registers or bits a read brought and the
// number the gateway publishes: byte order, type, scale and offset, and the
// way back for a write, checked against the type and the point's range.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "config.hpp"

namespace qvx::gw {

using cli::ValueBits;

// The point's raw bits from the block `words` that starts at `block_start`.
ValueBits decode_words(const Point &p, std::span<const std::uint16_t> words, std::uint16_t block_start);

// The published JSON value: the raw value scaled (raw x scale + offset) as
// the shortest decimal, or as the type shows it when unscaled (a string for
// hex and bits, 0 or 1 for a bit, null for a float that is not finite).
std::string json_value(const Point &p, ValueBits raw);

// What a write of `value` (the engineering value) sends: the registers of a
// register point in its byte order, or the bit of a coil.
struct Encoded {
  std::uint16_t words[4] = {};
  unsigned count = 0;  // registers; 1 for a coil (words[0] is 0 or 1)
};
// The value as a write would send it, or why it cannot be written.
std::variant<Encoded, std::string> encode_number(const Point &p, double value);
// hex and bits points also take their text form ("0x00FF", "0000000011111111").
std::variant<Encoded, std::string> encode_text(const Point &p, const std::string &text);

}  // namespace qvx::gw

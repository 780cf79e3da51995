// The value types the poller shows and writes, and how each one turns into
// register words and back into text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvx::cli {

// Bit is a coil's or a discrete input's value, 0 or 1; the others are
// register values.
enum class ValueType : std::uint8_t { Int16, Uint16, Hex, Bits, Int32, Uint32, Float, Double, Bit };

// The table a read asks: holding registers (function code 3), input
// registers (4), coils (1) or discrete inputs (2).
enum class Table : std::uint8_t { Holding, Input, Coils, Inputs };
constexpr bool is_bit_table(Table t) { return t == Table::Coils || t == Table::Inputs; }

// What -t chose: "4" or "3" (the table, 16-bit values), "4:T" / "3:T" with T
// one of mbpoll's hex, int (int32), float or a type name, a type name alone
// (holding registers), or "0" / "1" (coils / discrete inputs, values 0 or 1).
struct TypeChoice {
  ValueType type = ValueType::Uint16;
  Table table = Table::Holding;
  bool table_given = false;
  bool hex_as_number = false;  // ":hex" only shows hex; write values are numbers, as mbpoll reads them
};
std::optional<TypeChoice> parse_type_option(std::string_view text);

// "int16" .. "double" (and "bit"); nullopt for anything else.
std::optional<ValueType> value_type_from_name(std::string_view name);
const char *value_type_name(ValueType t);
// Registers one value occupies: 1, 2 or 4.
unsigned words_per_value(ValueType t);

// A value to write, as the bit pattern of its type (16, 32 or 64 bits used).
using ValueBits = std::uint64_t;

// Parses one write value of type `t`: decimal or 0x-hex for the integer types
// (int16 and int32 may be negative), hex digits with or without 0x for hex,
// up to 16 binary digits for bits, a decimal number for float and double,
// 0 or 1 for a bit.
std::optional<ValueBits> parse_value(ValueType t, std::string_view text);
// What parse_value accepts for `t`, for error messages.
const char *value_syntax(ValueType t);

// Text of a value: decimal for the integer types (a uint16 above 32767 also
// shows its signed reading: "65535 (-1)"), 0x%04X for hex, 16 binary digits
// (bit 15 first) for bits, the shortest exact decimal for float and double,
// 0 or 1 for a bit.
std::string format_value(ValueType t, ValueBits bits);
// The same value as a JSON value: a number, a string for hex and bits, and
// null for a float or double that is not finite.
std::string format_json_value(ValueType t, ValueBits bits);

}  // namespace qvx::cli

// What a block holds: the table it is read from (registers, coils or
// discrete inputs), the type of its values and the word order of 32/64-bit
// values, and how register words turn into values and back. Pure
// functions, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qvx::web {

enum class Table : std::uint8_t { Holding, Input, Coils, Discrete };
// Coils and discrete inputs hold bits: one value of 0 or 1 each.
inline bool is_bit_table(Table t) { return t == Table::Coils || t == Table::Discrete; }
enum class Type : std::uint8_t { Int16, Uint16, Hex, Bits, Int32, Uint32, Float, Double };
// High: most significant word first (ABCD, ABCDEFGH). Low: least significant
// first (CDAB, GHEFCDAB). Library: the class's own default, which for 64-bit
// values lies as w1 w0 w3 w2 (EFGHABCD) and for 32-bit values equals High.
// Little: every byte reversed, least significant first (DCBA, HGFEDCBA).
enum class Order : std::uint8_t { High, Low, Library, Little };

// What each name parser accepts, for the error that names the choices.
inline constexpr const char *kTableNames = "holding, input, coils or discrete";
inline constexpr const char *kTypeNames = "int16, uint16, hex, bits, int32, uint32, float or double";
inline constexpr const char *kOrderNames = "high, low, library or little";

std::optional<Table> table_from_name(std::string_view s);
std::optional<Type> type_from_name(std::string_view s);
std::optional<Order> order_from_name(std::string_view s);
const char *table_name(Table t);
const char *type_name(Type t);
const char *order_name(Order o);

// Registers one value takes: 1, 2 or 4.
unsigned words_of(Type t);

// The value's bit pattern (16, 32 or 64 bits) from its words as they lie in
// the registers, and back.
std::uint64_t join_words(Type t, Order o, const std::uint16_t *w);
void split_words(Type t, Order o, std::uint64_t bits, std::uint16_t *w);

// The value as JSON (a number; null for a float or double that is not
// finite) and as the text the table shows.
nlohmann::json value_json(Type t, std::uint64_t bits);
std::string value_text(Type t, std::uint64_t bits);

// A value to write, given as a JSON number or as the text the user typed.
// On success the bit pattern; otherwise `error` says what the type accepts.
std::optional<std::uint64_t> parse_write_value(Type t, const nlohmann::json &v, std::string &error);

}  // namespace qvx::web

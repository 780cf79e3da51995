// Where the bytes of a 32- or 64-bit value lie in consecutive registers,
// named as device manuals name it: the value's bytes are A (most
// significant) to D or H, written in register order, each register high
// byte first. "CDAB" puts the low word first, "ABCDEFGH" is plain big-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qvx::cli {

struct ByteOrder {
  char letters[9];  // 4 or 8 letters and a NUL

  std::string_view name() const { return letters; }
  unsigned words() const { return static_cast<unsigned>(name().size() / 2); }
};

inline constexpr ByteOrder kLowWordFirst32{"CDAB"};
inline constexpr ByteOrder kHighWordFirst32{"ABCD"};
// The 64-bit orders the poller offers, and how 1.0 (3FF0 0000 0000 0000) lies in them.
inline constexpr ByteOrder kOrders64[] = {{"ABCDEFGH"}, {"EFGHABCD"}, {"GHEFCDAB"}, {"HGFEDCBA"}};

// One of kOrders64 by its letters; nullopt for anything else.
std::optional<ByteOrder> order64_from_name(std::string_view name);

// The value's bits laid out in `o.words()` registers, and back.
void split_value(std::uint64_t bits, const ByteOrder &o, std::span<std::uint16_t> words);
std::uint64_t join_value(std::span<const std::uint16_t> words, const ByteOrder &o);

}  // namespace qvx::cli

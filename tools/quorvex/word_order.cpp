/*
 * Treats an order's name as the layout itself: the letter at each position names the byte of the
 * value that goes there in the run of registers. Splitting and joining read the same letters, so
 * both directions follow one rule and no order has code of its own.
 */
#include "word_order.hpp"

namespace qvx::cli {
namespace {

// Shift of byte `letter` in a value of `bytes` bytes: A is the top byte.
unsigned shift_of(char letter, unsigned bytes) { return 8 * (bytes - 1 - static_cast<unsigned>(letter - 'A')); }

}  // namespace

std::optional<ByteOrder> order64_from_name(std::string_view name) {
  for (const ByteOrder &o : kOrders64)
    if (o.name() == name) return o;
  return std::nullopt;
}

void split_value(std::uint64_t bits, const ByteOrder &o, std::span<std::uint16_t> words) {
  const std::string_view l = o.name();
  const auto bytes = static_cast<unsigned>(l.size());
  // A span shorter than the order gets the leading registers only; entries beyond the order keep
  // their old contents.
  for (unsigned w = 0; w < o.words() && w < words.size(); ++w) {
    // For 0x3F800000 in "CDAB", w = 0 takes C and D (shifts 8 and 0) and gives 0x0000; w = 1 takes
    // A and B (24 and 16) and gives 0x3F80.
    const auto hi = static_cast<std::uint16_t>((bits >> shift_of(l[2 * w], bytes)) & 0xFF);
    const auto lo = static_cast<std::uint16_t>((bits >> shift_of(l[2 * w + 1], bytes)) & 0xFF);
    words[w] = static_cast<std::uint16_t>(hi << 8 | lo);
  }
}

std::uint64_t join_value(std::span<const std::uint16_t> words, const ByteOrder &o) {
  const std::string_view l = o.name();
  const auto bytes = static_cast<unsigned>(l.size());
  std::uint64_t bits = 0;
  for (unsigned w = 0; w < o.words() && w < words.size(); ++w) {
    // Widened to 64 bits before the shift, since A of an eight-letter order moves up by 56.
    bits |= std::uint64_t{static_cast<std::uint8_t>(words[w] >> 8)} << shift_of(l[2 * w], bytes);
    bits |= std::uint64_t{static_cast<std::uint8_t>(words[w])} << shift_of(l[2 * w + 1], bytes);
  }
  return bits;
}

}  // namespace qvx::cli

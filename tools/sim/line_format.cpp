/*
 * Parses settings such as "8E1" and derives the silence that separates RTU frames from them.
 */
#include "line_format.hpp"

#include <cctype>

namespace sim {

bool parse_line_format(const char *text, LineFormat &out) {
  // Stops at the first NUL, so a short string is not read past its end.
  if (text == nullptr || text[0] == '\0' || text[1] == '\0' || text[2] == '\0' || text[3] != '\0') return false;
  const char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
  if ((text[0] != '7' && text[0] != '8') || (parity != 'N' && parity != 'E' && parity != 'O') ||
      (text[2] != '1' && text[2] != '2'))
    return false;
  out = {text[0] - '0', parity, text[2] - '0'};
  return true;
}

int bits_per_char(const LineFormat &f) { return 1 + f.data_bits + (f.parity == 'N' ? 0 : 1) + f.stop_bits; }

std::chrono::nanoseconds frame_gap(std::uint32_t baud, const LineFormat &f) {
  if (baud > 19200) return std::chrono::microseconds(1750);
  // 3.5 characters: 8E1 has 11 bits, at 9600 baud about 4.01 ms. `baud` must not be 0.
  return std::chrono::nanoseconds(3'500'000'000LL * bits_per_char(f) / baud);
}

}  // namespace sim

// A serial line's character format (data bits, parity, stop bits), written
// "8E1" as field devices and their manuals write it, and the times that the
// character's real length gives.
#pragma once

#include <chrono>
#include <cstdint>

namespace sim {

struct LineFormat {
  int data_bits = 8;   // 7 or 8
  char parity = 'N';   // 'N', 'E' or 'O'
  int stop_bits = 1;   // 1 or 2
};

// "8N1", "8E1", "7O2", ... (the parity letter in either case); false for
// anything else.
bool parse_line_format(const char *text, LineFormat &out);

// Start bit, data bits, parity bit and stop bits.
int bits_per_char(const LineFormat &f);

// The silence that must part two RTU frames on the line: 3.5 characters at
// `baud`, and 1.75 ms at any rate above 19,200 baud.
std::chrono::nanoseconds frame_gap(std::uint32_t baud, const LineFormat &f);

}  // namespace sim

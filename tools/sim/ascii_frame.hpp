// Modbus ASCII framing, the simulator's own: ':' then the unit, PDU and LRC
// as two uppercase hex digits a byte, then CR LF. Pure functions over bytes.
//
// Input is held to the protocol's character set, 0-9 and A-F: the simulator
// is what masters are tried against, so a master that sends lowercase hex
// learns it here and not from the first strict device in the field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// ':' + 2 x (unit, 253-byte PDU, LRC) + CR LF.
inline constexpr std::size_t kAsciiMaxFrame = 1 + 2 * (1 + 253 + 1) + 2;

// The two's complement of the 8-bit sum of the bytes.
std::uint8_t lrc(const std::uint8_t *p, std::size_t n);

struct AsciiCut {
  enum Kind { need_more, frame, junk } kind;
  std::size_t length;  // frame: ':' to LF; junk: the bytes to drop
  const char *why;     // junk: the reason, as -v shows it
};

// What the bytes at buf[0] are: a frame once its CR LF is there; junk up to
// the next ':' when they do not start with one, and a frame that a new ':'
// or a lone CR or LF breaks off.
AsciiCut ascii_cut(const std::uint8_t *buf, std::size_t n);

// The unit and PDU of a whole frame into `out` (room for 255 bytes), their
// count; 0 with the reason in `why` for an odd number of digits, a character
// that is not an uppercase hex digit, a frame too short for unit, function
// and LRC, or a wrong LRC.
std::size_t ascii_decode(const std::uint8_t *frame, std::size_t len, std::uint8_t *out, const char *&why);

// The frame for unit and PDU `adu` (n <= 254) into `out` (room for
// kAsciiMaxFrame); returns its length.
std::size_t ascii_encode(const std::uint8_t *adu, std::size_t n, std::uint8_t *out);

}  // namespace sim

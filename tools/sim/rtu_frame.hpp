// RTU framing, the simulator's own: the CRC, where a request ends, and the
// wrapping of a reply PDU. Pure functions over bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

inline constexpr std::size_t kRtuMaxFrame = 256;

// Modbus CRC-16 (polynomial 0xA001 reflected, start 0xFFFF); on the wire low byte first.
std::uint16_t crc16(const std::uint8_t *p, std::size_t n);

// True when the last two bytes of the frame are the CRC of the rest.
bool rtu_crc_ok(const std::uint8_t *frame, std::size_t n);

struct RtuCut {
  enum Kind { need_more, frame, by_silence, too_long } kind;
  std::size_t length;  // for `frame`: unit, PDU and CRC
};

// Where the request starting at buf[0] (the unit byte) ends: `frame` once its
// function code and byte count say so and the bytes are there, `by_silence`
// when only a quiet line can end it, `too_long` when the byte count points
// past the longest RTU frame.
RtuCut rtu_cut(const std::uint8_t *buf, std::size_t n);

// unit, PDU, CRC into `out` (room for kRtuMaxFrame); returns the length.
std::size_t rtu_wrap(std::uint8_t unit, const std::uint8_t *pdu, std::size_t pdu_len, std::uint8_t *out);

}  // namespace sim

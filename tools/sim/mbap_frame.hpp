// MBAP framing (Modbus TCP and UDP): where a request ends, and the wrapping
// of a reply PDU under the request's header. Pure functions over bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

inline constexpr std::size_t kMbapHeader = 7;  // transaction, protocol, length, unit
inline constexpr std::size_t kMbapMaxFrame = 260;

struct MbapCut {
  enum Kind { need_more, frame, broken } kind;
  std::size_t length;  // for `frame`: header and PDU
};

// `broken` when the length field cannot belong to a Modbus frame (it counts
// the unit and a PDU of 1..253 bytes): a stream cannot be resynchronised then.
MbapCut mbap_cut(const std::uint8_t *buf, std::size_t n);

inline std::uint16_t mbap_protocol(const std::uint8_t *frame) {
  return static_cast<std::uint16_t>((frame[2] << 8) | frame[3]);
}

// The request's transaction id and unit, then the PDU, into `out` (room for
// kMbapMaxFrame); returns the length.
std::size_t mbap_wrap(const std::uint8_t *request, const std::uint8_t *pdu, std::size_t pdu_len, std::uint8_t *out);

}  // namespace sim

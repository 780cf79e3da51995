/*
 * Finds where the first frame in a buffer ends and puts a header on replies, both by the length
 * field, which counts the bytes after itself.
 */
#include "mbap_frame.hpp"

#include <cstring>

namespace sim {

MbapCut mbap_cut(const std::uint8_t *buf, std::size_t n) {
  if (n < 6) return {MbapCut::need_more, 0};
  const std::size_t length = static_cast<std::size_t>((buf[4] << 8) | buf[5]);
  // A length of 6 makes a 12-byte frame; 254 is the largest that still fits kMbapMaxFrame.
  if (length < 2 || 6 + length > kMbapMaxFrame) return {MbapCut::broken, 0};
  return n >= 6 + length ? MbapCut{MbapCut::frame, 6 + length} : MbapCut{MbapCut::need_more, 0};
}

std::size_t mbap_wrap(const std::uint8_t *request, const std::uint8_t *pdu, std::size_t pdu_len, std::uint8_t *out) {
  // One more than the PDU, for the unit byte.
  const std::size_t length = pdu_len + 1;
  out[0] = request[0];
  out[1] = request[1];
  out[2] = 0;
  out[3] = 0;
  out[4] = static_cast<std::uint8_t>(length >> 8);
  out[5] = static_cast<std::uint8_t>(length);
  out[6] = request[6];
  std::memcpy(out + kMbapHeader, pdu, pdu_len);
  return kMbapHeader + pdu_len;
}

}  // namespace sim

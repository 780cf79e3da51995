/*
 * Finds where an RTU request ends, checks its CRC and wraps reply PDUs, keeping no state between
 * calls. rtu_cut judges length alone, so its caller must still pass the cut frame to rtu_crc_ok.
 */
#include "rtu_frame.hpp"

#include <cstring>

#include "request_length.hpp"

namespace sim {

std::uint16_t crc16(const std::uint8_t *p, std::size_t n) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

bool rtu_crc_ok(const std::uint8_t *frame, std::size_t n) {
  // Unit, function code and two CRC bytes are the least a frame can be; this also keeps n - 2 from
  // wrapping.
  if (n < 4) return false;
  const std::uint16_t crc = crc16(frame, n - 2);
  return frame[n - 2] == (crc & 0xFF) && frame[n - 1] == (crc >> 8);
}

RtuCut rtu_cut(const std::uint8_t *buf, std::size_t n) {
  if (n < 2) return {RtuCut::need_more, 0};
  const int pdu = request_pdu_length(buf + 1, n - 1);
  if (pdu == kNeedMore) return {RtuCut::need_more, 0};
  if (pdu == kUnknownLength) return {RtuCut::by_silence, 0};
  // A read request with a 5-byte PDU gives 1 + 5 + 2 = 8.
  const std::size_t len = 1 + static_cast<std::size_t>(pdu) + 2;
  if (len > kRtuMaxFrame) return {RtuCut::too_long, 0};
  return n >= len ? RtuCut{RtuCut::frame, len} : RtuCut{RtuCut::need_more, 0};
}

std::size_t rtu_wrap(std::uint8_t unit, const std::uint8_t *pdu, std::size_t pdu_len, std::uint8_t *out) {
  out[0] = unit;
  std::memcpy(out + 1, pdu, pdu_len);
  const std::uint16_t crc = crc16(out, 1 + pdu_len);
  out[1 + pdu_len] = static_cast<std::uint8_t>(crc & 0xFF);
  out[2 + pdu_len] = static_cast<std::uint8_t>(crc >> 8);
  return pdu_len + 3;
}

}  // namespace sim

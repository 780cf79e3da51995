/*
 * Wraps a finished PDU into a request frame in the caller's buffer, for RTU or for TCP. Both
 * builders check the room first and return 0 before the first byte is written.
 */
#include "core/envelope.hpp"

#include <algorithm>
#include <cstring>

#include "core/crc.hpp"

namespace qvx {

std::size_t build_rtu_request(std::span<std::uint8_t> out, std::uint8_t unit,
                              std::span<const std::uint8_t> pdu) {
  const std::size_t n = pdu.size() + 3;
  if (n > out.size()) return 0;
  out[0] = unit;
  std::memcpy(out.data() + 1, pdu.data(), pdu.size());
  // The CRC covers the unit and the PDU, so both must be in place first.
  const std::uint16_t crc = CalculateModbusCRC(out.data(), static_cast<std::int32_t>(pdu.size() + 1));
  out[pdu.size() + 1] = static_cast<std::uint8_t>(crc);
  out[pdu.size() + 2] = static_cast<std::uint8_t>(crc >> 8);
  return n;
}

std::size_t build_tcp_request(std::span<std::uint8_t> out, std::uint8_t unit,
                              std::span<const std::uint8_t> pdu) {
  const std::size_t n = pdu.size() + kTcpHeaderSize;
  if (pdu.size() > kTcpMaxPdu || n > out.size()) return 0;
  std::fill_n(out.data(), 5, std::uint8_t{0});  // transaction and protocol id 0
  // A 5-byte PDU gives 6 here and a 12-byte frame; the 254-byte limit makes 255 the largest value.
  out[5] = static_cast<std::uint8_t>(1 + pdu.size());
  out[6] = unit;
  std::memcpy(out.data() + kTcpHeaderSize, pdu.data(), pdu.size());
  return n;
}

}  // namespace qvx

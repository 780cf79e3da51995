// The MBAP framing of Modbus TCP: transaction id, protocol id, length, unit,
// then the PDU. Pure functions over bytes, testable and fuzzable without a
// socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvx {

inline constexpr std::size_t kMbapHeaderSize = 7;  // the header with the unit identifier
inline constexpr std::size_t kMbapMaxPdu = 254;    // the length byte written counts unit + PDU

// Builds the request in `out` with transaction id `tid` and protocol id 0
// and returns its length, pdu + 7 bytes. Returns 0, writing nothing, when it
// does not fit `out` or its length would not fit the one length byte written.
std::size_t build_tcp_request(std::span<std::uint8_t> out, std::uint8_t unit,
                              std::span<const std::uint8_t> pdu, std::uint16_t tid = 0);

// Bytes that follow the 7-byte header (length - 1), or -1 when the header
// cannot start a reply that fits `cap` bytes: the stream is broken.
int mbap_remaining(std::span<const std::uint8_t> header, std::size_t cap);

// The header's transaction id and protocol id (the header has 7 bytes).
inline std::uint16_t mbap_tid(std::span<const std::uint8_t> h) {
  return static_cast<std::uint16_t>((h[0] << 8) | h[1]);
}
inline std::uint16_t mbap_protocol(std::span<const std::uint8_t> h) {
  return static_cast<std::uint16_t>((h[2] << 8) | h[3]);
}

}  // namespace qvx

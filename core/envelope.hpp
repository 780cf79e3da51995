// The two request envelopes: RTU (unit, PDU, CRC low byte first) and TCP
// (MBAP header with identifiers 0, unit, PDU). Pure functions over bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvx {

inline constexpr std::size_t kRtuFcOffset = 1;   // function code in an RTU frame
inline constexpr std::size_t kTcpHeaderSize = 7; // MBAP header with unit identifier
inline constexpr std::size_t kTcpFcOffset = 7;   // function code in a TCP frame
inline constexpr std::size_t kTcpMaxPdu = 254;   // the length byte counts unit + PDU

// Builds the frame in `out` and returns its length: pdu + 3 bytes for RTU,
// pdu + 7 for TCP. Returns 0, writing nothing, when the frame does not fit
// `out` or (TCP) its length would not fit the one length byte written.
std::size_t build_rtu_request(std::span<std::uint8_t> out, std::uint8_t unit,
                              std::span<const std::uint8_t> pdu);
std::size_t build_tcp_request(std::span<std::uint8_t> out, std::uint8_t unit,
                              std::span<const std::uint8_t> pdu);

}  // namespace qvx

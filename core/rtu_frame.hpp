// The RTU framing: unit address, PDU, CRC-16 low byte first. Pure functions
// over bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/pdu.hpp"
#include "core/pdu_judge.hpp"

namespace qvx {

inline constexpr std::size_t kRtuOverhead = 3;  // the unit before the PDU, the CRC after it
// The longest frame: the unit, the protocol's largest PDU, the CRC.
inline constexpr std::size_t kRtuMaxFrame = kRtuOverhead + kMaxPdu;

// Builds the frame in `out` and returns its length, pdu + 3 bytes; 0,
// writing nothing, when it does not fit `out`.
std::size_t build_rtu_request(std::span<std::uint8_t> out, std::uint8_t unit,
                              std::span<const std::uint8_t> pdu);

// The length of the reply frame that begins with `head`, as far as its own
// bytes tell: at least 2 until the function code has come; 5 for an
// exception reply; 5 + the byte count for the functions that carry one
// (3 until it has come); 8 for the write functions (10 for the mask
// write); device identification (43 / 14) object by object; `otherwise` for
// a function code whose frame says nothing of its length.
std::size_t rtu_frame_length(std::span<const std::uint8_t> head, std::size_t otherwise);

struct RtuFrame {
  Verdict verdict;                // Accepted, NoReply, BadLength or BadCrc
  std::uint8_t unit = 0;
  std::span<std::uint8_t> pdu{};  // the bytes between the unit and the CRC
};

// Opens a received frame: at least the unit, a function code and the CRC,
// and the CRC holds.
RtuFrame open_rtu_frame(std::span<std::uint8_t> frame);

}  // namespace qvx

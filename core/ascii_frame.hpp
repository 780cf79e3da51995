// The Modbus ASCII framing: ':' and then the unit, the PDU and the LRC as
// two hexadecimal characters a byte, ended by CR LF. Pure functions over
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/pdu.hpp"
#include "core/rtu_frame.hpp"

namespace qvx {

// Characters of the frame that carries a PDU of `pdu_size` bytes: the
// colon, unit, PDU and LRC in hex, CR LF.
constexpr std::size_t ascii_frame_size(std::size_t pdu_size) { return 1 + 2 * (pdu_size + 2) + 2; }
// The longest frame: the protocol's largest PDU.
inline constexpr std::size_t kAsciiMaxFrame = ascii_frame_size(kMaxPdu);

// The LRC of `bytes`: the two's complement of their sum, modulo 256.
std::uint8_t ascii_lrc(std::span<const std::uint8_t> bytes);

// Builds the frame in `out` and returns its length; 0, writing nothing,
// when it does not fit. The hex digits are uppercase, as the protocol has them.
std::size_t build_ascii_request(std::span<std::uint8_t> out, std::uint8_t unit, std::span<const std::uint8_t> pdu);

// The length of the frame that begins with `head`: up to and with its first
// LF; one more than `head` holds while none has come. A frame says nothing
// else of its length, so `otherwise` is never taken.
std::size_t ascii_frame_length(std::span<const std::uint8_t> head, std::size_t otherwise);

// The function code of the frame at the start of `frame`, unchecked: 0
// until its two digits have come or when they are no hex.
std::uint8_t ascii_function_code(std::span<const std::uint8_t> frame);

// Opens a received frame: ':' first, CR LF last, an even number of the
// protocol's hex digits (0-9, A-F) between them that hold at least a unit, a
// function code and the LRC, and an LRC that holds. Decodes it in place: the
// PDU comes back in the frame's own bytes.
RtuFrame open_ascii_frame(std::span<std::uint8_t> frame);

}  // namespace qvx

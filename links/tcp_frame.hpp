// Delimiting and judging Modbus TCP replies by their MBAP header. Pure
// functions over the bytes received, so they are testable and fuzzable
// without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "links/link.hpp"

namespace qvx::links {

// Bytes that follow the 7-byte header (length - 1), or -1 when the header
// cannot start a reply that fits `cap` bytes: the stream is broken.
int mbap_remaining(std::span<const std::uint8_t> header, std::size_t cap);

// True when the reply answers a request with function code `fc` (the
// exception bit aside).
inline bool answers(std::span<const std::uint8_t> frame, std::size_t fc_offset, std::uint8_t fc) {
  return frame.size() > fc_offset && (frame[fc_offset] & 0x7Fu) == fc;
}

// A whole reply to a read of `count` registers with function code `fc`:
// register bytes to store, or rejected.
CollectResult tcp_judge_read(std::span<std::uint8_t> frame, std::uint8_t fc, std::uint16_t count);

// A whole reply to a write: 2 acknowledged, 1 exception or malformed.
std::uint16_t tcp_judge_write(std::span<const std::uint8_t> frame, std::uint8_t fc);

}  // namespace qvx::links

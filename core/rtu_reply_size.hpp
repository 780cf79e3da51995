// How long an RTU reply is, read from its first bytes. A byte stream has no
// silent interval to end a frame, so the frame's own fields must: exception
// replies are five bytes, reads carry a byte count, writes echo four bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvx {

// Unit, function code, and the byte count or first echoed byte.
inline constexpr std::size_t kRtuHeadSize = 3;

// The whole frame's length, CRC included, of a reply that starts with
// `head`; 0 when its function code has no shape to go by.
std::size_t rtu_reply_size(std::span<const std::uint8_t, kRtuHeadSize> head);

}  // namespace qvx

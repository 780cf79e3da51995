// Judging RTU replies: pure functions over the bytes one read delivered.
#pragma once

#include <cstdint>
#include <span>

#include "links/link.hpp"

namespace qvx::links {

// A read reply is taken when more than 5 bytes came, the CRC holds, the
// exception bit is clear and the function code is the request's. The
// register bytes are those between the byte count and the CRC.
CollectResult rtu_judge_read(std::span<std::uint8_t> reply, std::uint8_t fc);

// A write reply: 2 acknowledged, 1 exception, 0 no usable reply (3 bytes or
// fewer, a CRC mismatch, or the reply of another request).
std::uint16_t rtu_judge_write(std::span<const std::uint8_t> reply, std::uint8_t fc);

}  // namespace qvx::links

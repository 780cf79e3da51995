// What the fuzz targets hold the library to: well-formed replies (see
// support/reply_oracle.hpp) and a shadow of the register image that only a
// well-formed reply may change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/reply_oracle.hpp"

namespace qvx::fuzz {

using test::be16;
using test::crc16;
using test::rtu_frame_ok;
using test::tcp_answer;
using test::tcp_read_reply_ok;

// The image as it must be. set_up fills image and shadow with a pattern.
void shadow_set_up();
// Register bytes stored from word `start`: high byte first; an odd last byte
// goes into the low-order byte of its word.
void shadow_store(std::uint16_t start, std::span<const std::uint8_t> regs);
// Aborts when the image differs from the shadow.
void shadow_check(const char *when);

}  // namespace qvx::fuzz

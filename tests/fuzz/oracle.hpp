// What the fuzz targets hold the library to besides the reply oracle
// (support/reply_oracle.hpp): a shadow of the register and bit images that
// only an accepted reply may change, at the request's place.
#pragma once

#include <cstdint>
#include <span>

#include "quorvex/quorvex.hpp"

namespace qvx::fuzz {

// The master state as at load, with the image and its shadow patterned.
void fresh_master();
// Register bytes (high byte first, whole pairs) stored from word `start`.
void shadow_store(std::uint16_t start, std::span<const std::uint8_t> regs);
// Bits packed LSB first stored from bit `start` of the coils or the inputs.
void shadow_store_bits(bool coils, std::uint16_t start, std::uint16_t count, std::span<const std::uint8_t> packed);
// Aborts when an image differs from its shadow.
void shadow_check(const char *when);

}  // namespace qvx::fuzz

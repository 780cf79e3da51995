// The write mode: the values after the target go to the device in one write.
#pragma once

#include <cstdint>

#include "options.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::cli {

// One 16-bit value goes as a single-register write, anything else as one
// multiple-register write, 32/64-bit values in the chosen order; coils as
// one coil write or one multiple-coil write. Returns the library's result:
// 2 = acknowledged.
std::uint16_t write_values(QuorvexNET::QuorvexMaster &q, const Options &o);

}  // namespace qvx::cli

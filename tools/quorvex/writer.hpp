// The write mode: the values after the target go to the device in one write.
#pragma once

#include <cstdint>

#include "options.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::cli {

// One value goes through the typed write of its type, several through one
// multiple-register write. Returns the library's result: 2 = acknowledged.
std::uint16_t write_values(QuorvexNET::Quorvex &q, const Options &o);

}  // namespace qvx::cli

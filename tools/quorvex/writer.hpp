// The write mode: the values after the target go to the device in one write.
#pragma once

#include <cstdint>
#include <string>

#include "options.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::cli {

// One 16-bit value goes as a single-register write, anything else as one
// multiple-register write, 32/64-bit values in the chosen order; coils as
// one coil write or one multiple-coil write. Returns the library's result:
// 2 = acknowledged.
std::uint16_t write_values(QuorvexNET::QuorvexMaster &q, const Options &o);

// On RTU and ASCII frames the acknowledgement of a coil or register write
// is the request's own bytes, and a line that copies requests back (an
// RS-485 adapter that hears itself) sends those too: a write is reported
// only where the line's echo is known. --echo or --no-echo declares it;
// otherwise the block about to be written is read first, which teaches the
// library the line. True when the write may go; else `why` says what failed.
bool settle_echo(QuorvexNET::QuorvexMaster &q, const Options &o, std::string &why);

}  // namespace qvx::cli

// Before a write on RTU or ASCII frames: the line's echo made known. The
// acknowledgement of a coil or register write is the request's own bytes,
// and a line that copies requests back (an RS-485 adapter that hears
// itself) sends those too, so a write counts only where the echo is known.
// The poller and the view both settle it this way before they write.
#pragma once

#include <cstdint>

#include "quorvex/quorvex.hpp"

namespace qvx::tools {

// `declared`: 1 the line copies every request back, 2 it never does, 0
// learn. A declared echo is set; an unknown one is learned by reading the
// `count` registers (coils when `coils`) of `unit` from `start` that the
// write is about to change (holding registers, function code 3). True when
// the library knows the echo afterwards; false when the read that would
// show it failed (LastReason and LastException say why).
bool settle_line_echo(QuorvexNET::QuorvexMaster &q, std::uint8_t declared, std::uint8_t unit, bool coils,
                      std::uint16_t start, std::uint16_t count);

}  // namespace qvx::tools

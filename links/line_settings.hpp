// The serial line's settings beyond its rate: the character format and the
// driver's RS-485 mode. Kept in the master state for every serial connect
// to come, and applied at once to a port that is held.
#pragma once

#include <cstdint>

#include "core/master_state.hpp"

namespace qvx::links {

// 7 or 8 data bits, parity 'N', 'E' or 'O', 1 or 2 stop bits: 1 applied (or
// kept for the next connect), 0 refused with nothing changed: out of range
// (Refused), or the driver did not take it (Refused, with LastOsError).
std::uint16_t set_line_format(MasterState &m, std::uint8_t databits, char parity, std::uint8_t stopbits);
// Mode 0 (no call), 1 RTS on while sending, 2 RTS off while sending; the
// driver's delays. Results as set_line_format's.
std::uint16_t set_rs485(MasterState &m, std::uint8_t mode, std::uint16_t delay_before_ms,
                        std::uint16_t delay_after_ms);

// True when a serial port of a serial line link (RTU or ASCII) is held.
bool holds_serial_port(const MasterState &m);

}  // namespace qvx::links

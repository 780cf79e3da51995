// Line set-up of an open serial descriptor: raw bytes, 8N1, receiver on,
// modem lines and flow control off, at the caller's rate.
#pragma once

#include <cstdint>

namespace qvx::platform {

// False when the descriptor is no terminal or the driver does not take the
// settings or the rate; the caller then closes the descriptor.
bool serial_configure(int fd, std::uint32_t baudrate);

// A rate outside the termios table, through the kernel's custom-rate
// interface. Lives in its own file: its kernel header clashes with <termios.h>.
bool serial_set_custom_rate(int fd, std::uint32_t baudrate);

}  // namespace qvx::platform

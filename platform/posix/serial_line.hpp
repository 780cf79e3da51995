// Line set-up of an open serial descriptor: raw bytes in the caller's
// character format, receiver on, modem lines and flow control off, at the
// caller's rate; and the driver's RS-485 mode.
#pragma once

#include <cstdint>

#include "platform/platform.hpp"

namespace qvx::platform {

// 0, or the system's code when the descriptor is no terminal or the driver
// does not take the settings or the rate; the caller then closes it.
std::int32_t serial_configure(int fd, std::uint32_t baudrate, const LineFormat &format);

}  // namespace qvx::platform

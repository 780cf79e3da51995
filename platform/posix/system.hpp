// What a POSIX system adds to what POSIX gives, for the code in posix/:
// each system's folder (linux/) supplies these. A port to another POSIX
// system (macOS, the BSDs) writes them for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx::platform {

// "/dev/ttyS65534" and its terminating zero fit with room to spare.
inline constexpr std::size_t kComDeviceSize = 24;

// Writes the device path of numbered port `nport` to `out` (Linux: COMn is
// /dev/ttyS(n-1)). False for port 0, which has no device (COM1 is the first).
bool com_device_path(std::uint16_t nport, char (&out)[kComDeviceSize]);

// A rate outside the termios table, through the system's own custom-rate
// interface (Linux: termios2 and BOTHER). False when the driver refuses it.
bool serial_set_custom_rate(int fd, std::uint32_t baudrate);

// True when `fd` is a pseudo-terminal, whose driver keeps no parity or
// character size (Linux: the slave end of a Unix 98 pty, character majors
// 136-143): line settings are checked there only as far as it holds them.
bool is_pty(int fd);

}  // namespace qvx::platform

#pragma once

#include <cstdint>

namespace qvx::links {

// Opens numbered port `nport` (8N1 at `baudrate`) and selects the serial
// line link: 1 opened, 0 failed. No byte is exchanged.
std::uint16_t connect_port(std::uint16_t nport, std::uint32_t baudrate);
// The same on a device path.
std::uint16_t connect_port_path(const char *path, std::uint32_t baudrate);

}  // namespace qvx::links

#pragma once

#include <cstdint>

namespace qvx::links {

// Connects to a Modbus TCP server within two seconds and selects the TCP
// link: 1 connected, 0 failed.
std::uint16_t connect_ip(const char *ip, std::uint16_t port);

}  // namespace qvx::links

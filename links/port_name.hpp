#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx::links {

inline constexpr std::size_t kPortNameSize = 20;

// "COM9" below port 10, "\\.\COM10" from 10 on: the prefixed form is the only
// one that opens ports 10 and above.
void format_port_name(std::uint16_t nport, char (&name)[kPortNameSize]);

}  // namespace qvx::links

/*
 * Writes a port number as a device name into the caller's buffer.
 */
#include "links/port_name.hpp"

#include <cstdio>

namespace qvx::links {

void format_port_name(std::uint16_t nport, char (&name)[kPortNameSize]) {
  // Port 65535 needs 13 bytes with the terminator, so every name fits.
  std::snprintf(name, kPortNameSize, nport < 10 ? "COM%u" : "\\\\.\\COM%u", unsigned{nport});
}

}  // namespace qvx::links

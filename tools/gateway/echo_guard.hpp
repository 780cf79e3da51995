// Before a write on RTU or ASCII frames. The acknowledgement of a coil or
// register write is the request's own bytes, so where the line's echo is not
// known (after every connect, until a reply shows it) one copy could be the
// line's and not the device's. A read of the point shows the echo; where it
// cannot, the write is not sent, never reported done on a copy alone.
#pragma once

#include <cstdint>
#include <string>

#include "bus.hpp"

namespace qvx::gw {

// Empty when the write may go on `line` (connected to `link`); else why not.
std::string settle_echo(Line &line, const LinkUrl &link, std::uint8_t unit, const Point &point);

}  // namespace qvx::gw

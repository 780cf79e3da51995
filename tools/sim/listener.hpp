// The socket a network link serves on: --bind ADDR (IPv4 or IPv6), the port.
#pragma once

#include <string>

#include "options.hpp"

namespace sim {

// A bound, non-blocking SOCK_STREAM (listening) or SOCK_DGRAM socket, or -1
// with a message on stderr. `where` gets "127.0.0.1:PORT" or "[::1]:PORT"
// with the port actually bound.
int open_listener(const Options &opt, int type, std::string &where);

}  // namespace sim

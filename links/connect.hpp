// The connects: each opens its link's device or connection and selects the
// link. 1 connected and selected, 0 failed.
#pragma once

#include <cstdint>

#include "core/master_state.hpp"

namespace qvx::links {

// Opens numbered port `nport` (8N1 at `baudrate`) and selects the serial
// line link. No byte is exchanged.
std::uint16_t connect_port(MasterState &m, std::uint16_t nport, std::uint32_t baudrate);
// The same on a device path.
std::uint16_t connect_port_path(MasterState &m, const char *path, std::uint32_t baudrate);

// Connects to a Modbus TCP server within two seconds and selects the TCP
// link.
std::uint16_t connect_ip(MasterState &m, const char *ip, std::uint16_t port);

// Looks `host` up (a name, or an IPv4 or IPv6 literal) and connects to it
// within two seconds for all its addresses together: Modbus TCP, RTU frames
// over TCP, or Modbus over UDP (which only fixes the peer). Each selects its
// link; a missing or empty host is refused at once with nothing changed.
std::uint16_t connect_host(MasterState &m, const char *host, std::uint16_t port);
std::uint16_t connect_rtu_over_tcp(MasterState &m, const char *host, std::uint16_t port);
std::uint16_t connect_udp(MasterState &m, const char *host, std::uint16_t port);

// Modbus/TCP Security: reads the CA, certificate and key files (a file that
// cannot be used refuses the connect before anything changes), connects to
// `host` as connect_host does and runs the TLS handshake, the TCP connect
// and the handshake within one two-second limit, and selects the TLS link.
std::uint16_t connect_tls(MasterState &m, const char *host, std::uint16_t port, const char *cafile,
                          const char *certfile, const char *keyfile);

// Finds the supported USB HID device, opens it and selects the USB link:
// 0 when it is not found or not opened. A handle still held is closed first,
// once a device has been found.
std::uint16_t connect_usb(MasterState &m);

// A connect that got its socket: held, and all an earlier connection held
// forgotten.
void take_socket(MasterState &m, platform::SockHandle s, platform::Net net);

}  // namespace qvx::links

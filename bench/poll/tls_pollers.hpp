// The TLS contenders: the library over ConnectTLS, and a raw OpenSSL client
// doing the same exchange (SSL_write of the exact request, SSL_read of the
// exact reply) on OpenSSL's own blocking socket BIO, the least a TLS master
// can do; and each one's whole connect, as a poll of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pollers.hpp"

namespace bench {

struct TlsFiles {
  std::string ca, cert, key;  // PEM: the CA of the server, this client's certificate and key
};

// A raw client connected and through its handshake; nullptr on failure.
std::unique_ptr<Poller> raw_tls_poller(std::uint16_t port, std::uint16_t count, const TlsFiles &f);
// One poll is a whole connect: the files read into a fresh context, the TCP
// connect, the handshake with the same checks the library makes, then
// close_notify and close.
std::unique_ptr<Poller> raw_tls_connects(std::uint16_t port, const TlsFiles &f);
// The same with the library: ConnectTLS, then Disconnect.
std::unique_ptr<Poller> quorvex_tls_connects(std::uint16_t port, const TlsFiles &f);

}  // namespace bench

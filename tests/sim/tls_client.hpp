// A small blocking OpenSSL client for the simulator's --tls: it verifies the
// server's certificate against a CA for 127.0.0.1, presents a client
// certificate when given one, and moves the exact bytes of MBAP frames.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>

#include "raw_peer.hpp"

namespace qvx::test {

struct TlsClientOptions {
  std::string ca;          // PEM: the CA the server's certificate must chain to
  std::string cert, key;   // PEM: the client's; empty for none
  int max_version = 0;     // e.g. TLS1_2_VERSION; 0 for the newest
};

class TlsClient {
 public:
  // Connected with the handshake done, or nullptr with OpenSSL's reason in `error`.
  static std::unique_ptr<TlsClient> connect(std::uint16_t port, const TlsClientOptions &o, std::string &error);
  ~TlsClient();
  TlsClient(const TlsClient &) = delete;
  TlsClient &operator=(const TlsClient &) = delete;

  bool send(const Bytes &b);
  // Reads until `n` bytes came, the stream ended or `limit` passed.
  Bytes recv_n(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(3));
  // After recv_n: whether the server ended the session (close_notify, an
  // alert or a closed socket), and OpenSSL's reason when there was one.
  bool ended() const { return ended_; }
  const std::string &error() const { return error_; }
  std::string version() const { return SSL_get_version(ssl_); }

 private:
  TlsClient(SSL_CTX *ctx, SSL *ssl, int fd) : ctx_(ctx), ssl_(ssl), fd_(fd) {}
  SSL_CTX *ctx_;
  SSL *ssl_;
  int fd_;
  bool ended_ = false;
  std::string error_;
};

}  // namespace qvx::test

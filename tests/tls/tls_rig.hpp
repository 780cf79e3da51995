// Small OpenSSL servers on a thread, for the cases no ready-made tool
// scripts (renegotiation, a truncated or dribbled stream), and the client
// session the platform tests drive; the tools' TLS ends and the certificates
// are in support/tls_ends.hpp.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tls.hpp"
#include "support/tls_ends.hpp"

namespace qvx::test {

// One connection of an in-process TLS server, after its handshake.
struct TlsPeerConn {
  SSL *ssl;
  int fd;
  // Reads up to `n` bytes within `ms`; empty on end, failure or time-out.
  std::string read(std::size_t n, int ms);
  // Closes the socket with a reset, without a word of TLS; fd is -1 after.
  void reset();
};

struct TlsServerSetup {
  std::string server = "server";   // certificate and key
  bool verify_client = true;       // require a client certificate signed by ca.pem
  int max_version = 0;             // 0: any; else TLS1_2_VERSION and so on
};

// An OpenSSL server on 127.0.0.1 that accepts one connection, runs the
// handshake and then `script` on its thread. Every wait is bounded.
class TlsServer {
 public:
  using Script = std::function<void(TlsPeerConn &)>;
  TlsServer(TlsServerSetup setup, Script script);
  ~TlsServer();
  TlsServer(const TlsServer &) = delete;
  TlsServer &operator=(const TlsServer &) = delete;
  std::uint16_t port() const { return port_; }
  // Whether the handshake succeeded on the server's side; waits for the script to end.
  bool handshake_ok();

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  bool handshake_ok_ = false;
  std::thread thread_;
};

// A client session under test, closed by its destructor.
struct Client {
  platform::TlsSession s;
  ~Client() { platform::tls_close(s); }
};
// Loads the files, connects a TCP socket to `host`:`port` and runs the
// handshake, all within `limit_ms`. False with s.error when anything failed.
bool open_client(Client &c, const char *host, std::uint16_t port, const ClientFiles &files = {},
                 std::uint32_t limit_ms = 2000);

// A wait of `ms` from now, as the links give one.
platform::TlsWait wait_ms(std::uint32_t ms);

// The last sessions' error text, as a string for the test's messages.
inline std::string text(const platform::TlsSession &s) { return s.error; }

}  // namespace qvx::test

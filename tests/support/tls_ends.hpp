// TLS ends for tests, made of tools this project did not write: the
// certificates the openssl command makes (support/test_pki.hpp, once per
// test program, in directories removed at exit), `openssl s_server`, and
// socat's OPENSSL-LISTEN in front of a plain Modbus TCP device. Everything listens on
// loopback at a port picked at run time and stops by itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.hpp"

namespace qvx::test {

// cert("ca") is our CA's certificate, cert("client") and key("client") the
// client's (role "operator"); see tls_ends.cpp for the others. cert_dir()
// holds ours.
std::string cert(const std::string &name);
std::string key(const std::string &name);
std::string cert_dir();

// A TLS end run as a child process, with the port it listens on (0 when it
// did not start). It goes with its object, the relays it forked with it.
struct ToolPeer {
  std::unique_ptr<ChildProcess> child;
  std::uint16_t port = 0;

  ToolPeer() = default;
  ToolPeer(ToolPeer &&o) noexcept : child(std::move(o.child)), port(o.port) {}
  ToolPeer &operator=(ToolPeer &&o) noexcept;
  ~ToolPeer() { stop(); }
  void stop();
};

// `openssl s_server` for the server certificate `server` and its key,
// with `extra` options; serves `accepts` connections in its -rev mode (a
// line comes back reversed: it reads no terminal).
ToolPeer s_server(const std::vector<std::string> &extra, const std::string &server = "server", int accepts = 1);

// socat OPENSSL-LISTEN on `bind` (127.0.0.1, or "[::1]" with ",pf=ip6" in
// the options) with server.pem, requiring a client certificate signed by
// ca.pem (`options` appended as they are), relaying each connection to
// `target` (socat's address: PIPE, TCP:127.0.0.1:N).
ToolPeer socat_tls(const std::string &options, const std::string &target, const std::string &bind = "127.0.0.1");

// socat in front of the Modbus TCP device at `port` on 127.0.0.1 (on ::1
// with `v6`, where it listens too), one relay for each connection: what the
// device sends goes on as it comes, a record for each piece.
ToolPeer tls_front(std::uint16_t port, bool v6 = false);

// The client files every test presents: ca.pem, client.pem, client.key.
struct ClientFiles {
  std::string ca = cert("ca");
  std::string crt = cert("client");
  std::string key = test::key("client");
};

}  // namespace qvx::test

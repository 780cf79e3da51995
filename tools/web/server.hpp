// The HTTP side: serves the embedded page, streams the hub's events as
// Server-Sent Events and hands posted JSON commands to the poll loop; over
// TLS when given a certificate, and only to requests the access policy lets
// through. Nothing here touches the master state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access.hpp"
#include "hub.hpp"
#include "poll_loop.hpp"

namespace httplib {
class Server;
}

namespace qvx::web {

struct ServeOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;           // 0 picks a free one
  std::string tls_cert, tls_key;    // PEM files; both or neither
  std::string token;                // asked of every request when not empty
  std::vector<std::string> allow_hosts;
};

class WebServer {
 public:
  WebServer(PollLoop &loop, Hub &hub, const Capabilities &caps);
  ~WebServer();

  // Loads the certificate and binds the listening socket: the port bound,
  // or -1 with `error` saying why.
  int bind(const ServeOptions &o, std::string &error);
  // Serves until stop().
  void run();
  void stop();

 private:
  void routes();

  PollLoop &loop_;
  Hub &hub_;
  Capabilities caps_;
  AccessPolicy policy_;
  std::unique_ptr<httplib::Server> http_;
};

}  // namespace qvx::web

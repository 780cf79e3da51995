// The HTTP side: serves the embedded page, streams the hub's events as
// Server-Sent Events and hands posted JSON commands to the poll loop.
// Nothing here touches the master state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hub.hpp"
#include "poll_loop.hpp"

namespace httplib {
class Server;
}

namespace qvx::web {

class WebServer {
 public:
  WebServer(PollLoop &loop, Hub &hub, const Capabilities &caps);
  ~WebServer();

  // Binds the listening socket; the port bound (a free one for 0), or -1.
  int bind(const std::string &host, std::uint16_t port);
  // Serves until stop().
  void run();
  void stop();

 private:
  void routes();

  PollLoop &loop_;
  Hub &hub_;
  Capabilities caps_;
  std::string host_;
  int port_ = -1;
  std::unique_ptr<httplib::Server> http_;
};

}  // namespace qvx::web

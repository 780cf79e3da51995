// The TCP clients of one epoll loop, each with its own buffers: no client's
// slowness holds up another, and one wake-up costs only the clients that are
// ready or wait on a time. Past its limit a new client closes the one that
// has been quiet longest rather than being turned away.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "servers.hpp"
#include "stream_peer.hpp"

namespace sim {

struct Client;

class Farm {
 public:
  // `epfd` is the loop's epoll; `limit` the clients it holds at once.
  Farm(int epfd, const Options &opt, Framing framing, std::size_t limit, const ChannelMaker &make_channel);
  ~Farm();
  Farm(const Farm &) = delete;
  Farm &operator=(const Farm &) = delete;

  // Takes an accepted, non-blocking client over.
  void adopt(int fd, bool muted);
  // Closes the client quiet longest (to free a descriptor), if any.
  void drop_quietest();

  // Runs until the simulator stops; `wake_fd`, registered with a null
  // pointer, calls `on_wake` when it is readable (the listener, or a
  // worker's eventfd). Returns the exit code.
  int run(Responder &r, int wake_fd, const std::function<void()> &on_wake);

 private:
  StreamPeer::Clock::time_point next_deadline() const;
  void service(Client *c, short revents, Responder &r, StreamPeer::Clock::time_point now);
  void service_due(Responder &r, StreamPeer::Clock::time_point now);
  bool track(Client *c);
  void unlist(Client *c);
  void drop(Client *c);

  int epfd_;
  Framing framing_;
  std::size_t limit_;
  const ChannelMaker &make_channel_;
  PeerTiming timing_;
  std::vector<std::unique_ptr<Client>> all_;
  std::vector<Client *> timed_, due_;
};

}  // namespace sim

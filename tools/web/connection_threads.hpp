// How the HTTP server runs its connections: each on a thread of its own,
// started when the connection comes. A client that dribbles its request, an
// event stream that is not read or an idle keep-alive connection holds only
// its own thread, so a page that comes next is served at once. Past
// kMaxThreads connections, new ones wait for a thread in the order they came.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace qvx::web {

class ConnectionThreads : public httplib::TaskQueue {
 public:
  static constexpr std::size_t kMaxThreads = 1000;

  void enqueue(std::function<void()> fn) override;
  // Waits until every connection has ended.
  void shutdown() override;

 private:
  void start(std::function<void()> fn);  // under mu_

  std::mutex mu_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> waiting_;
  std::size_t running_ = 0;
};

// Shuts down every connection to the local TCP `port` that this process
// holds, so the threads that serve them end now, not when their clients go.
void shut_connections_to(std::uint16_t port);

}  // namespace qvx::web

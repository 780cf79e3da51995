// --metrics HOST:PORT: the counters as Prometheus text at /metrics, from a
// small HTTP server on a thread of its own (one request per connection).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine.hpp"
#include "mqtt.hpp"

namespace qvx::gw {

std::string prometheus_text(const EngineStats &e, const std::optional<PublisherStats> &p);

class MetricsServer {
 public:
  using Render = std::function<std::string()>;
  // Listens on HOST:PORT (a numeric address or localhost; port 0 picks a
  // free one); nullptr with `error` when it cannot.
  static std::unique_ptr<MetricsServer> start(const std::string &host, std::uint16_t port, Render render,
                                              std::string &error);
  ~MetricsServer();
  std::uint16_t port() const { return port_; }

 private:
  MetricsServer(int fd, std::uint16_t port, Render render) : fd_(fd), port_(port), render_(std::move(render)) {}
  void run();
  void answer(int client);

  int fd_;
  std::uint16_t port_;
  Render render_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qvx::gw

// A mosquitto broker of the test's own on a free loopback port, with its
// own config and persistence in a temporary folder (never the system's
// broker), and mosquitto_sub as the independent reader of what reached it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace qvx::gw::test {

// A loopback port nothing listens on at the moment of asking.
std::uint16_t free_port();

class Broker {
 public:
  // nullptr when mosquitto is missing or does not come up. `listener` is
  // what follows the listener line in the config (TLS, passwords); a TLS
  // broker is waited for by its port only.
  static std::unique_ptr<Broker> start(const std::string &dir, std::uint16_t port = 0, const std::string &listener = "");
  ~Broker();
  std::uint16_t port() const { return port_; }
  // SIGTERM (it saves its sessions) and wait; start() again on the same port.
  void stop();
  bool restart();

 private:
  Broker(std::string dir, std::uint16_t port, std::string listener)
      : dir_(std::move(dir)), port_(port), listener_(std::move(listener)) {}
  bool launch();
  std::string dir_;
  std::uint16_t port_;
  std::string listener_;
  std::unique_ptr<qvx::test::ChildProcess> child_;
};

struct Received {
  std::string topic, payload;
};

class Subscriber {
 public:
  // mosquitto_sub -v on `filter`, QoS 1, a session that outlives a broker
  // restart (client id `id`, no clean session). nullptr when it does not
  // start. Returns once the subscription stands (a probe message came).
  static std::unique_ptr<Subscriber> start(std::uint16_t port, const std::string &filter, const std::string &id);
  // The next message; false when none came within `limit`.
  bool next(Received &r, std::chrono::milliseconds limit);
  // Messages until `done` says so or `limit` passes.
  template <class Done>
  std::vector<Received> until(Done done, std::chrono::milliseconds limit) {
    std::vector<Received> out;
    const auto end = std::chrono::steady_clock::now() + limit;
    Received r;
    while (!done(out)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !next(r, left)) break;
      out.push_back(r);
    }
    return out;
  }

 private:
  bool next_any(Received &r, std::chrono::milliseconds limit);
  std::unique_ptr<qvx::test::ChildProcess> child_;
};

// mosquitto_pub -m PAYLOAD on `topic` (retained if asked); true when it went out.
bool publish(std::uint16_t port, const std::string &topic, const std::string &payload, bool retain = false);

}  // namespace qvx::gw::test

// The farm server (farm_server.cpp) as a child process: many devices behind
// one loopback port, some of them misbehaving, and what each one holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace qvx::test {

class Farm {
 public:
  // `args` as farm_server takes them ("--silent", "3,7", ...).
  static std::unique_ptr<Farm> start(std::vector<std::string> args = {});
  std::uint16_t port() const { return port_; }
  // Holding register `a` of the device accepted `index`-th.
  static std::uint16_t value(int index, std::uint32_t a) {
    return static_cast<std::uint16_t>((index * 7919u + a) & 0xFFFFu);
  }

 private:
  Farm(std::unique_ptr<ChildProcess> child, std::uint16_t port) : child_(std::move(child)), port_(port) {}
  std::unique_ptr<ChildProcess> child_;
  std::uint16_t port_;
};

// Waits (at most `ms`) for `cond`.
template <class C>
bool eventually(C cond, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Lets this process hold `n` descriptors or more; false when the system will not.
bool allow_descriptors(std::size_t n);

}  // namespace qvx::test

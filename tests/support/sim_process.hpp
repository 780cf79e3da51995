// The simulator quorvex-sim as a child process of a test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace qvx::test {

struct SimOptions {
  bool refuse_fc3 = false;
  int seconds = 120;  // the simulator stops by itself after this long
  bool verbose = false;
};

class SimProcess {
 public:
  // Serves Modbus TCP on an ephemeral loopback port.
  static std::unique_ptr<SimProcess> tcp(const SimOptions &opt = {});
  // Serves Modbus RTU (unit 1) on an existing tty.
  static std::unique_ptr<SimProcess> rtu(const std::string &tty_path, std::uint32_t baud,
                                         const SimOptions &opt = {});

  std::uint16_t port() const { return port_; }  // 0 for RTU

  // SIGTERM and wait; returns its exit code (0 when it stopped cleanly).
  int stop() { return child_->stop(); }

  ~SimProcess() = default;  // the child stops with its ChildProcess

 private:
  SimProcess(std::unique_ptr<ChildProcess> child, std::uint16_t port)
      : child_(std::move(child)), port_(port) {}
  static std::unique_ptr<SimProcess> start(std::vector<std::string> args, const SimOptions &opt,
                                           const std::string &ready_prefix, bool want_port);

  std::unique_ptr<ChildProcess> child_;
  std::uint16_t port_;
};

}  // namespace qvx::test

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
  std::string bind = {};  // the network links' address (empty: the simulator's 127.0.0.1)
  std::vector<std::string> extra = {};  // further arguments, e.g. {"--mute-every", "10"}
};

class SimProcess {
 public:
  // Serves Modbus TCP on an ephemeral loopback port.
  static std::unique_ptr<SimProcess> tcp(const SimOptions &opt = {});
  // RTU frames (unit 1) over TCP, and MBAP frames over UDP, the same way.
  static std::unique_ptr<SimProcess> rtu_over_tcp(const SimOptions &opt = {});
  static std::unique_ptr<SimProcess> udp(const SimOptions &opt = {});
  // Modbus/TCP Security; `opt.extra` carries --ca, --cert, --key and the rest.
  static std::unique_ptr<SimProcess> tls(const SimOptions &opt);
  // Serves Modbus RTU (unit 1) on an existing tty.
  static std::unique_ptr<SimProcess> rtu(const std::string &tty_path, std::uint32_t baud,
                                         const SimOptions &opt = {});
  // Modbus ASCII (unit 1) on an existing tty, and over TCP.
  static std::unique_ptr<SimProcess> ascii(const std::string &tty_path, std::uint32_t baud,
                                           const SimOptions &opt = {});
  static std::unique_ptr<SimProcess> ascii_over_tcp(const SimOptions &opt = {});

  std::uint16_t port() const { return port_; }  // 0 on a tty

  // SIGTERM and wait; returns its exit code (0 when it stopped cleanly).
  int stop() { return child_->stop(); }

  ~SimProcess() = default;  // the child stops with its ChildProcess

 private:
  SimProcess(std::unique_ptr<ChildProcess> child, std::uint16_t port)
      : child_(std::move(child)), port_(port) {}
  static std::unique_ptr<SimProcess> start(std::vector<std::string> args, const SimOptions &opt,
                                           const std::string &ready_prefix, bool want_port);
  static std::unique_ptr<SimProcess> network(const char *link, const SimOptions &opt, const std::string &ready);

  std::unique_ptr<ChildProcess> child_;
  std::uint16_t port_;
};

}  // namespace qvx::test

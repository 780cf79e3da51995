// quorvex-gateway as a child process of a test, standard error merged into
// the standard output it reads line by line.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace qvx::gw::test {

class GatewayProcess {
 public:
  // `env`: NAME=VALUE settings for the gateway alone (such as LD_PRELOAD).
  static std::unique_ptr<GatewayProcess> start(const std::vector<std::string> &args,
                                               const std::vector<std::string> &env = {});
  // The next line; false when none came within `limit`.
  bool line(std::string &out, std::chrono::milliseconds limit) { return child_->read_line(out, limit); }
  // Lines until the process ends (or `limit` passes).
  std::vector<std::string> rest(std::chrono::milliseconds limit);
  // The next line that holds `text`; empty when none came within `limit`.
  std::string wait_for(const std::string &text, std::chrono::milliseconds limit);
  int stop() { return child_->stop(); }  // SIGTERM: the gateway's own ending
  void kill_now();                       // SIGKILL: a gateway that dies
  pid_t pid() const { return child_->pid(); }

 private:
  std::unique_ptr<qvx::test::ChildProcess> child_;
};

// Runs it to its end: exit code and every line.
int run_gateway(const std::vector<std::string> &args, std::vector<std::string> &lines,
                std::chrono::milliseconds limit = std::chrono::seconds(20), const std::vector<std::string> &env = {});

}  // namespace qvx::gw::test

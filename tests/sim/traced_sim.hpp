// The simulator with -v as a child, its stdout read line by line, and the
// bytes of a trace line taken apart again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace qvx::test {

class TracedSim {
 public:
  // `args` name the link and its options, e.g. {"--tcp", "0"}; -v and a time
  // limit are added. The port is read from the ready line (0 for a tty).
  explicit TracedSim(std::vector<std::string> args);
  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }
  // The next line, or "(no line)" when none came within `limit`.
  std::string next(std::chrono::milliseconds limit = std::chrono::seconds(3));

 private:
  std::unique_ptr<ChildProcess> child_;
  bool ready_ = false;
  std::uint16_t port_ = 0;
};

// The bytes of a trace line in the given direction ("TX" or "RX") in hex(),
// followed by its note as printed ("  (bad CRC)"); "(not a trace line)" or
// "(brackets of the other direction)" otherwise.
std::string traced(const std::string &line, const char *dir);

}  // namespace qvx::test

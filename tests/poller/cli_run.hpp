// Runs the built quorvex binary and collects its standard output.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace qvx::test {

struct CliRun {
  int code = -1;                   // exit status
  std::vector<std::string> lines;  // standard output, line by line
  std::string text() const;        // the lines joined, for failure messages
};

// quorvex with `args`, run to its end (at most `limit`, then stopped).
CliRun run_cli(const std::vector<std::string> &args,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// quorvex started and left running, for the tests that stop it with Ctrl-C.
std::unique_ptr<ChildProcess> start_cli(const std::vector<std::string> &args);

// Reads lines until one starts with `prefix` (kept in `seen`); false on time-out or end.
bool read_until(ChildProcess &p, const std::string &prefix, std::vector<std::string> &seen,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Sends SIGINT, reads the rest of the output into `seen`, returns the exit status.
int interrupt(ChildProcess &p, std::vector<std::string> &seen);

}  // namespace qvx::test

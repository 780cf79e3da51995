// Runs the built quorvex binary (or mbpoll) and collects its standard
// output and standard error, line by line.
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
  std::vector<std::string> lines;  // standard output
  std::vector<std::string> err;    // standard error
  std::int64_t ms = 0;             // how long it ran
  std::string text() const;        // both, for failure messages
};

// A program started with its standard error going to a file of its own.
class CliProcess {
 public:
  // `program`: a path or a name on PATH; `wrapper` goes before it (e.g. unshare ...).
  static std::unique_ptr<CliProcess> start(const std::string &program, const std::vector<std::string> &args,
                                           const std::vector<std::string> &wrapper = {});
  ~CliProcess();
  ChildProcess &child() { return *child_; }
  std::vector<std::string> err_lines() const;

 private:
  CliProcess() = default;
  std::unique_ptr<ChildProcess> child_;
  std::string err_path_;
};

// `program` with `args`, run to its end (at most `limit`, then stopped).
CliRun run_program(const std::string &program, const std::vector<std::string> &args,
                   std::chrono::milliseconds limit = std::chrono::seconds(20),
                   const std::vector<std::string> &wrapper = {});
CliRun run_cli(const std::vector<std::string> &args, std::chrono::milliseconds limit = std::chrono::seconds(20));

// quorvex started and left running, for the tests that stop it with Ctrl-C.
std::unique_ptr<CliProcess> start_cli(const std::vector<std::string> &args);

// Reads lines until one starts with `prefix` (kept in `seen`); false on time-out or end.
bool read_until(ChildProcess &p, const std::string &prefix, std::vector<std::string> &seen,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Sends SIGINT, reads the rest of the output into `seen`, returns the exit status.
int interrupt(ChildProcess &p, std::vector<std::string> &seen);

// The "[ref]: <tab>value" lines of standard output, as "[ref]: value".
std::vector<std::string> value_lines(const CliRun &r);

}  // namespace qvx::test

// A child process for tests (POSIX): started with posix_spawn, stdout on a
// pipe if asked, always stopped and reaped, never left running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qvx::test {

class ChildProcess {
 public:
  // argv[0] is the program: a path, or a bare name looked up on PATH. stdin is /dev/null, stderr is shared
  // with the test. nullptr when it cannot be started.
  static std::unique_ptr<ChildProcess> spawn(const std::vector<std::string> &argv,
                                             bool capture_stdout);

  // One line of the child's stdout without its newline; false on EOF or
  // when no whole line came within `limit`.
  bool read_line(std::string &line, std::chrono::milliseconds limit);

  // From now on copies the rest of its stdout to our stderr, so a chatty
  // child never blocks on a full pipe and its lines show in the test log.
  void forward_output();

  // SIGTERM, then waits (SIGKILL after 5 s). Returns the exit code, or
  // 128 + signal number when a signal ended it. Later calls return the same.
  int stop();

  pid_t pid() const { return pid_; }

  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

 private:
  ChildProcess(pid_t pid, int out_fd) : pid_(pid), out_fd_(out_fd) {}

  pid_t pid_;
  int out_fd_;  // -1 when stdout is not captured
  std::string pending_;  // bytes read past the last returned line
  std::thread forwarder_;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace qvx::test

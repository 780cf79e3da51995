/*
 * Turns running a program into a poll: the constructor prepares arguments and redirections once,
 * and poll() spawns the program and waits for its exit status.
 */
#include "command.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char **environ;

namespace bench {
namespace {

class CommandPoller : public Poller {
 public:
  // args_ points into the strings of argv_, so argv_ must not change afterwards. The closing null
  // pointer marks the end of the list for posix_spawnp.
  explicit CommandPoller(std::vector<std::string> argv) : argv_(std::move(argv)) {
    for (auto &a : argv_) args_.push_back(a.data());
    args_.push_back(nullptr);
    posix_spawn_file_actions_init(&fa_);
    posix_spawn_file_actions_addopen(&fa_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa_, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa_, 2, "/dev/null", O_WRONLY, 0);
  }
  ~CommandPoller() override { posix_spawn_file_actions_destroy(&fa_); }

  bool poll() override {
    pid_t pid = -1;
    if (posix_spawnp(&pid, args_[0], &fa_, nullptr, args_.data(), environ) != 0) return false;
    int status = 0;
    // A signal can interrupt the wait; giving up then would leave the child unreaped.
    while (::waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return false;
    // A program killed by a signal counts as failed, like a non-zero exit.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  std::vector<std::string> argv_;
  std::vector<char *> args_;
  posix_spawn_file_actions_t fa_;
};

}  // namespace

std::unique_ptr<Poller> command_poller(std::vector<std::string> argv) {
  return std::make_unique<CommandPoller>(std::move(argv));
}

}  // namespace bench

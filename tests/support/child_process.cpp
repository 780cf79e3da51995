/*
 * Runs a program as a child process and reads its stdout through a pipe. read_line and
 * forward_output share the pipe and the bytes in pending_, so lines have to be read before
 * forwarding starts, as the forwarding thread then takes everything that arrives. stop ends and
 * reaps the child, joins that thread and closes the pipe, and the destructor calls it too.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

namespace qvx::test {

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string> &argv,
                                                  bool capture_stdout) {
  if (argv.empty()) return nullptr;
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);

  int pipefd[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends from leaking into the child, while the copy that dup2 puts on
  // descriptor 1 stays open there.
  if (capture_stdout && pipe2(pipefd, O_CLOEXEC) != 0) return nullptr;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (capture_stdout) posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  pid_t pid = -1;
  // A bare name is looked up on PATH, a path is taken as it is.
  const bool bare = argv[0].find('/') == std::string::npos;
  int rc = bare ? posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ)
                : posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // While the parent held this write end, reads would never see end of file after the child exits.
  if (capture_stdout) close(pipefd[1]);
  if (rc != 0) {
    if (capture_stdout) close(pipefd[0]);
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, capture_stdout ? pipefd[0] : -1));
}

bool ChildProcess::read_line(std::string &line, std::chrono::milliseconds limit) {
  if (out_fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The buffer is searched before the clock is checked, so a line already read is returned even
    // with a zero limit. After a timeout a partial line stays in pending_ for the next call.
    auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_fd_, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char buf[256];
    ssize_t got = read(out_fd_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(got));
  }
}

void ChildProcess::forward_output() {
  if (out_fd_ < 0 || forwarder_.joinable()) return;
  // What read_line had buffered goes out before the thread starts, which keeps the output in
  // order.
  if (!pending_.empty()) {
    ssize_t ignored = write(2, pending_.data(), pending_.size());
    (void)ignored;
    pending_.clear();
  }
  forwarder_ = std::thread([fd = out_fd_] {
    char buf[512];
    for (;;) {
      ssize_t got = read(fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;  // the child is gone
      ssize_t ignored = write(2, buf, static_cast<std::size_t>(got));
      (void)ignored;
    }
  });
}

int ChildProcess::stop() {
  // Once reaped, the pid may belong to another process, so it must not be signalled again.
  if (!reaped_) {
    kill(pid_, SIGTERM);
    int status = 0;
    pid_t r = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((r = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (r == 0) {
      kill(pid_, SIGKILL);
      while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
      }
    }
    reaped_ = true;
    // A child ended by SIGTERM (15) gives 143. If waitpid failed, status_ stays -1.
    if (r == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The join comes before the close, so the descriptor can't be closed and reused under the
  // thread's read.
  if (forwarder_.joinable()) forwarder_.join();
  if (out_fd_ >= 0) {
    close(out_fd_);
    out_fd_ = -1;
  }
  return status_;
}

ChildProcess::~ChildProcess() { stop(); }

}  // namespace qvx::test

#include "private_resolver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

namespace qvx::test {
namespace {

constexpr int kCannot = 77;  // the child's exit code when it could not set up

std::string temp_file(const std::string &text) {
  char path[] = "/tmp/quorvex-net-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return {};
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::fchmod(fd, 0644);
  ::close(fd);
  return ok ? path : "";
}

struct Files {
  std::string hosts, resolv, nsswitch;
};

// In the child: a private copy of the mounts that never propagates back,
// with the three files laid over the system's, and no name cache daemon
// to ask (it would look names up with the system's resolver).
const char *enter(const Files &f) {
  if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "unshare is not permitted";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make the mounts private";
  if (::mount(f.hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return "cannot bind /etc/hosts";
  if (::mount(f.resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return "cannot bind /etc/resolv.conf";
  if (::mount(f.nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
    return "cannot bind /etc/nsswitch.conf";
  struct stat st{};
  if (::stat("/run/nscd", &st) == 0 && ::mount("none", "/run/nscd", "tmpfs", 0, nullptr) != 0)
    return "cannot hide /run/nscd";
  return nullptr;
}

void put_all(int fd, const std::string &s) {
  std::size_t off = 0;
  while (off < s.size()) {
    const ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace

PrivateRun with_private_resolver(const std::string &hosts, const std::function<std::vector<std::int64_t>()> &fn) {
  PrivateRun run;
  const Files files{temp_file(hosts), temp_file("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"),
                    temp_file("hosts: files dns\n")};
  const auto remove = [&files] {
    for (const std::string *f : {&files.hosts, &files.resolv, &files.nsswitch})
      if (!f->empty()) ::unlink(f->c_str());
  };
  int fds[2];
  if (files.hosts.empty() || files.resolv.empty() || files.nsswitch.empty() || ::pipe2(fds, O_CLOEXEC) != 0) {
    remove();
    run.why = "cannot make the files of the private resolver";
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (const char *why = enter(files)) {
      put_all(fds[1], why);
      ::_exit(kCannot);
    }
    std::string out;
    for (std::int64_t v : fn()) out += std::to_string(v) + "\n";
    put_all(fds[1], out);
    ::_exit(0);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    remove();
    run.why = "fork failed";
    return run;
  }
  std::string text;
  // The child's work is bounded by the library's own limits; this is a
  // last guard so that a fault cannot hang the test.
  bool timed_out = false;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) {
      timed_out = true;
      break;
    }
    char buf[256];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  remove();
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannot) {
    run.why = text;
    return run;
  }
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.failed = true;
    run.why = timed_out ? "the child took more than 30 s" : "the child did not end cleanly";
    return run;
  }
  run.ran = true;
  std::istringstream in(text);
  for (std::int64_t v; in >> v;) run.values.push_back(v);
  return run;
}

}  // namespace qvx::test

#include "connection_threads.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>
#include <thread>

namespace qvx::web {

void ConnectionThreads::enqueue(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  if (running_ >= kMaxThreads) {
    waiting_.push_back(std::move(fn));
    return;
  }
  start(std::move(fn));
}

void ConnectionThreads::start(std::function<void()> fn) {
  ++running_;
  try {
    std::thread([this, job = std::move(fn)]() mutable {
      for (;;) {
        job();
        std::lock_guard<std::mutex> lock(mu_);
        if (waiting_.empty()) {
          --running_;
          idle_.notify_all();
          return;  // nothing of this object is touched past the unlock
        }
        job = std::move(waiting_.front());
        waiting_.pop_front();
      }
    }).detach();
  } catch (const std::system_error &) {
    // No thread to be had now: the connection waits for one that ends.
    --running_;
    waiting_.push_back(std::move(fn));
  }
}

void ConnectionThreads::shutdown() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

void shut_connections_to(std::uint16_t port) {
  DIR *d = opendir("/proc/self/fd");
  if (!d) return;
  while (const dirent *e = readdir(d)) {
    const int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == dirfd(d)) continue;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &ll) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl) != 0)
      continue;  // the listening socket has no peer
    std::uint16_t p = 0;
    if (local.ss_family == AF_INET) p = ntohs(reinterpret_cast<sockaddr_in *>(&local)->sin_port);
    else if (local.ss_family == AF_INET6) p = ntohs(reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port);
    if (p == port) ::shutdown(fd, SHUT_RDWR);
  }
  closedir(d);
}

}  // namespace qvx::web

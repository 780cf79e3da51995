// System calls per poll, counted in a short run of their own: by the kernel
// (a perf counter on the raw_syscalls:sys_enter tracepoint, for this thread
// only), or, where perf events are not allowed, by strace attached to this
// thread, which slows every call (a serial read may then find more bytes
// waiting and need fewer calls).
#pragma once

#include <string>

#include "pollers.hpp"

namespace bench {

class SyscallCounter {
 public:
  explicit SyscallCounter(bool force_strace);
  ~SyscallCounter();
  SyscallCounter(const SyscallCounter &) = delete;
  SyscallCounter &operator=(const SyscallCounter &) = delete;

  // "perf", "strace", or empty when neither works here.
  const std::string &method() const { return method_; }
  // Calls per poll over `n` polls after one untimed poll; NAN when nothing
  // can count or a poll failed.
  double per_poll(Poller &p, int n);

 private:
  double perf_count(Poller &p, int n);
  double strace_count(Poller &p, int n);

  std::string method_;
  int fd_ = -1;
  double overhead_ = 0;  // what the counter itself adds: the call that stops it
};

}  // namespace bench

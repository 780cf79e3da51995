/*
 * Measures how many system calls one poll makes, either from a perf tracepoint counter or from
 * strace's output. The constructor settles on one method and, for perf, measures what the counter
 * itself costs. per_poll then makes one poll ahead of the count, runs the counted polls, takes
 * that cost off and divides. Failures come back as NAN, which passes through the arithmetic.
 */
#include "syscall_count.hpp"

#include <fcntl.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.hpp"

namespace bench {
namespace {

// The running kernel assigns this id, so it has to be read at run time. tracefs may be mounted at
// either path; a file that does not open fails the extraction and the loop moves on.
int tracepoint_id() {
  for (const char *p : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                        "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
    std::ifstream f(p);
    int id = -1;
    if (f >> id) return id;
  }
  return -1;
}

int open_counter() {
  const int id = tracepoint_id();
  if (id < 0) return -1;
  perf_event_attr a{};
  a.type = PERF_TYPE_TRACEPOINT;
  a.size = sizeof a;
  a.config = static_cast<std::uint64_t>(id);
  // Created stopped, so nothing is counted until perf_count enables it.
  a.disabled = 1;
  // This thread only (pid 0, any CPU): not the line relay, not the peers.
  return static_cast<int>(::syscall(SYS_perf_event_open, &a, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

bool strace_present() {
  auto c = qvx::test::ChildProcess::spawn({"strace", "-V"}, true);
  if (!c) return false;
  std::string line;
  while (c->read_line(line, std::chrono::seconds(5))) {
  }
  return c->stop() == 0;
}

// A call strace shows with this name in it, and nothing else makes.
void mark(const char *name) { ::access(name, F_OK); }

// TracerPid is kept per thread and strace attaches to one thread, hence thread-self. The 10 skips
// "TracerPid:", and atoi skips the blank after it.
bool traced() {
  std::ifstream f("/proc/thread-self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
  return false;
}

}  // namespace

SyscallCounter::SyscallCounter(bool force_strace) {
  if (!force_strace) fd_ = open_counter();
  if (fd_ >= 0) {
    method_ = "perf";
    struct Nothing : Poller {
      bool poll() override { return true; }
    } nothing;
    // With a poller that makes no calls, only the counter's own remain. In strace mode overhead_
    // stays 0.
    overhead_ = perf_count(nothing, 1);
  } else if (strace_present()) {
    method_ = "strace";
  }
}

SyscallCounter::~SyscallCounter() {
  if (fd_ >= 0) ::close(fd_);
}

double SyscallCounter::per_poll(Poller &p, int n) {
  if (method_.empty() || n <= 0 || !p.poll()) return NAN;
  const double total = method_ == "perf" ? perf_count(p, n) : strace_count(p, n);
  // For example, 2001 calls over 1000 polls with an overhead of 1 give 2 per poll.
  return (total - overhead_) / n;
}

double SyscallCounter::perf_count(Poller &p, int n) {
  ::ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
  ::ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) ok = p.poll();
  ::ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
  std::uint64_t count = 0;
  if (!ok || ::read(fd_, &count, sizeof count) != sizeof count) return NAN;
  return static_cast<double>(count);
}

// The calls between two marks, as strace saw them.
double SyscallCounter::strace_count(Poller &p, int n) {
  char tmpl[] = "/tmp/quorvex-bench-strace-XXXXXX";
  const int tfd = ::mkstemp(tmpl);
  if (tfd < 0) return NAN;
  ::close(tfd);
  auto st = qvx::test::ChildProcess::spawn(
      {"strace", "-qq", "-o", tmpl, "-p", std::to_string(::gettid())}, false);
  bool ok = st != nullptr;
  // The begin mark must come after strace has attached, or it would not be in the file.
  for (int i = 0; ok && !traced(); ++i) {
    if (i == 500) ok = false;  // five seconds
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const char *begin = "/quorvex-bench-mark-begin", *end = "/quorvex-bench-mark-end";
  mark(begin);
  for (int i = 0; i < n && ok; ++i) ok = p.poll();
  mark(end);
  if (st) st->stop();  // strace detaches on SIGTERM and flushes its file
  double count = NAN;
  if (ok) {
    std::ifstream f(tmpl);
    // -1 until the begin mark, then the calls since it. Counting comes before the test for the
    // mark, so the mark's own line is left out; lines of signals (---) and exits (+++) are no
    // calls. Begin, three calls, end gives 3.
    int seen = -1;
    for (std::string line; std::getline(f, line);) {
      if (line.find(end) != std::string::npos) {
        count = seen;
        break;
      }
      if (seen >= 0 && line.rfind("---", 0) != 0 && line.rfind("+++", 0) != 0) ++seen;
      if (line.find(begin) != std::string::npos) seen = 0;
    }
  }
  std::filesystem::remove(tmpl);
  return count;
}

}  // namespace bench

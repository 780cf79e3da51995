// libmodbus against many devices, in a child process of its own: its
// contexts read one after another, or a thread per device. The child times
// its own cycles; this process asks for one over a pipe and reads the times
// back, so the pipe costs nothing that is measured.
#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "cpus.hpp"
#include "fleet.hpp"
#include "usage.hpp"

extern char **environ;

namespace bench {
namespace {

constexpr int kRegs = 10;

// N contexts, connected, with the plan's reply limit.
struct Contexts {
  std::vector<modbus_t *> ctx;
  std::vector<std::array<std::uint16_t, kRegs>> regs;
  ~Contexts() {
    for (modbus_t *c : ctx) {
      modbus_close(c);
      modbus_free(c);
    }
  }
  bool connect(const FleetPlan &p) {
    regs.resize(p.n);
    for (std::size_t i = 0; i < p.n; ++i) {
      modbus_t *c = modbus_new_tcp("127.0.0.1", p.port(i));
      if (c == nullptr) return false;
      ctx.push_back(c);
      modbus_set_response_timeout(c, p.limit_ms / 1000, p.limit_ms % 1000 * 1000);
      if (modbus_connect(c) != 0) return false;
    }
    return true;
  }
  // What device i's read gave is right: its values for a live one, a
  // failure for a silent one.
  // `err` is the errno the read left.
  bool right(const FleetPlan &p, std::size_t i, int rc, int err) const {
    if (p.silent(i)) return rc < 0;
    if (rc != kRegs) {
      std::fprintf(stderr, "bench: libmodbus, device %zu of %zu: %s\n", i, p.n, rc < 0 ? modbus_strerror(err) : "short");
      return false;
    }
    for (int a = 0; a < kRegs; ++a)
      if (regs[i][static_cast<std::size_t>(a)] != a) return false;
    return true;
  }
};

class Child {
 public:
  virtual ~Child() = default;
  virtual bool cycle(CycleTimes &t) = 0;
};

class InTurn : public Child {
 public:
  InTurn(const FleetPlan &p, Contexts &c) : p_(p), c_(c), rc_(p.n), err_(p.n) {}
  bool cycle(CycleTimes &t) override {
    const double c0 = thread_cpu_us(), t0 = now_us();
    std::size_t stored = 0;
    const std::size_t live = p_.live();
    for (std::size_t i = 0; i < p_.n; ++i) {
      rc_[i] = modbus_read_registers(c_.ctx[i], 0, kRegs, c_.regs[i].data());
      err_[i] = errno;
      if (rc_[i] == kRegs && ++stored == live) t.live_us = now_us() - t0;
    }
    t.close_us = now_us() - t0;
    t.cpu_us = thread_cpu_us() - c0;
    bool ok = true;
    for (std::size_t i = 0; i < p_.n; ++i) ok = ok && c_.right(p_, i, rc_[i], err_[i]);
    return ok;
  }

 private:
  const FleetPlan &p_;
  Contexts &c_;
  std::vector<int> rc_, err_;
};

// A thread per device, each blocked in its own read: a cycle wakes them
// all and ends when the last is done.
class Threads : public Child {
 public:
  Threads(const FleetPlan &p, Contexts &c) : p_(p), c_(c), done_at_(p.n), rc_(p.n), err_(p.n) {
    for (std::size_t i = 0; i < p.n; ++i) threads_.emplace_back([this, i] { run(i); });
  }
  ~Threads() override {
    {
      std::lock_guard l(mu_);
      quit_ = true;
    }
    go_.notify_all();
    for (std::thread &t : threads_) t.join();
  }
  bool cycle(CycleTimes &t) override {
    const double c0 = process_cpu_us(), t0 = now_us();
    {
      std::lock_guard l(mu_);
      left_ = p_.n;
      ++gen_;
    }
    go_.notify_all();
    {
      std::unique_lock l(mu_);
      done_.wait(l, [&] { return left_ == 0; });
    }
    t.close_us = now_us() - t0;
    t.cpu_us = process_cpu_us() - c0;
    bool ok = true;
    double last_live = t0;
    for (std::size_t i = 0; i < p_.n; ++i) {
      ok = ok && c_.right(p_, i, rc_[i], err_[i]);
      if (!p_.silent(i)) last_live = std::max(last_live, done_at_[i]);
    }
    t.live_us = last_live - t0;
    return ok;
  }

 private:
  void run(std::size_t i) {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock l(mu_);
        go_.wait(l, [&] { return quit_ || gen_ != seen; });
        if (quit_) return;
        seen = gen_;
      }
      rc_[i] = modbus_read_registers(c_.ctx[i], 0, kRegs, c_.regs[i].data());
      err_[i] = errno;
      done_at_[i] = now_us();
      std::lock_guard l(mu_);
      if (--left_ == 0) done_.notify_one();
    }
  }

  const FleetPlan &p_;
  Contexts &c_;
  std::vector<double> done_at_;
  std::vector<int> rc_, err_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable go_, done_;
  std::uint64_t gen_ = 0;
  std::size_t left_ = 0;
  bool quit_ = false;
};

// This side: the child's stdin and stdout on pipes.
class Proxy : public Fleet {
 public:
  Proxy(pid_t pid, int to, int from) : pid_(pid), to_(to), from_(from) {}
  ~Proxy() override {
    ::close(to_);  // the child ends at the end of its input
    ::close(from_);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  // One line from the child, within `ms`.
  bool line(std::string &out, int ms) {
    for (;;) {
      const auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        out = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return true;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, ms) != 1) return false;
      char b[256];
      const ssize_t r = ::read(from_, b, sizeof b);
      if (r <= 0) return false;
      buf_.append(b, static_cast<std::size_t>(r));
    }
  }
  bool cycle(CycleTimes &t) override {
    if (::write(to_, "c\n", 2) != 2) return false;
    std::string l;
    // Read in turn, every silent device takes its whole limit.
    return line(l, 120000) && std::sscanf(l.c_str(), "ok %lf %lf %lf", &t.live_us, &t.close_us, &t.cpu_us) == 3;
  }

 private:
  pid_t pid_;
  int to_, from_;
  std::string buf_;
};

}  // namespace

std::unique_ptr<Fleet> libmodbus_fleet(const FleetPlan &p, LibmodbusMode mode, int cpu) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  const std::string plan = p.encode(), at = std::to_string(cpu);
  const char *m = mode == LibmodbusMode::kInTurn ? "turn" : "threads";
  const char *argv[] = {"/proc/self/exe", "--fleet-child", m, plan.c_str(), at.c_str(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return nullptr;
  }
  auto f = std::make_unique<Proxy>(pid, in[1], out[0]);
  std::string l;
  if (!f->line(l, 60000) || std::sscanf(l.c_str(), "ready %lf", &f->resident_per_device) != 1) {
    std::fprintf(stderr, "bench: the libmodbus child (%s, %zu devices, %zu silent) did not get ready\n", m, p.n,
                 p.n - p.live());
    return nullptr;
  }
  return f;
}

int libmodbus_fleet_child(int argc, char **argv) {
  FleetPlan p;
  if (argc != 5 || !FleetPlan::decode(argv[3], p)) return 2;
  // Nothing of the parent's but the pipes: libmodbus waits with select(),
  // which takes no descriptor past 1,023.
  ::close_range(3, ~0u, 0);
  raise_descriptor_limit();
  pin_self(std::atoi(argv[4]));
  const bool threads = std::strcmp(argv[2], "threads") == 0;
  const std::size_t before = resident_bytes();
  Contexts c;
  if (!c.connect(p)) {
    std::fprintf(stderr, "bench: libmodbus could not connect %zu devices: %s\n", p.n, modbus_strerror(errno));
    return 1;
  }
  std::unique_ptr<Child> child;
  if (threads) child = std::make_unique<Threads>(p, c);
  else child = std::make_unique<InTurn>(p, c);
  CycleTimes t;
  if (!child->cycle(t)) {
    std::fprintf(stderr, "bench: libmodbus's first cycle of %zu devices failed\n", p.n);
    return 1;
  }
  const double per = (static_cast<double>(resident_bytes()) - static_cast<double>(before)) / static_cast<double>(p.n);
  std::printf("ready %.1f\n", per);
  std::fflush(stdout);
  char cmd[8];
  while (std::fgets(cmd, sizeof cmd, stdin) != nullptr) {
    if (child->cycle(t)) std::printf("ok %.1f %.1f %.1f\n", t.live_us, t.close_us, t.cpu_us);
    else std::printf("fail\n");
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace bench

// The contenders that run in this process: the library's masters and the
// raw epoll floor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "fleet.hpp"
#include "quorvex/quorvex.hpp"
#include "usage.hpp"

namespace bench {

// Asks silent() about every device on each call, so the cycles below take the count once and
// compare against the saved value.
std::size_t FleetPlan::live() const {
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) k += silent(i) ? 0 : 1;
  return k;
}

// The fixed fields come first and the live ports last, as many as there are: 10 devices, limit
// 2000, silent port 0 and ports 5001 and 5002 give "10,2000,0,5001,5002". decode() relies on this
// order.
std::string FleetPlan::encode() const {
  std::string s = std::to_string(n) + "," + std::to_string(limit_ms) + "," + std::to_string(silent_port);
  for (std::uint16_t p : live_ports) s += "," + std::to_string(p);
  return s;
}

// Reads back what encode() wrote. Three fixed fields and at least one live port make four; with
// fewer, `out` is left as it was.
bool FleetPlan::decode(const std::string &s, FleetPlan &out) {
  std::istringstream in(s);
  std::vector<unsigned long> v;
  for (std::string f; std::getline(in, f, ',');) v.push_back(std::strtoul(f.c_str(), nullptr, 10));
  if (v.size() < 4) return false;
  // The ports are appended below, so a plan used before must be emptied first.
  out = {};
  out.n = v[0];
  out.limit_ms = static_cast<std::uint32_t>(v[1]);
  out.silent_port = static_cast<std::uint16_t>(v[2]);
  for (std::size_t i = 3; i < v.size(); ++i) out.live_ports.push_back(static_cast<std::uint16_t>(v[i]));
  return true;
}

namespace {

constexpr std::uint16_t kRegs = 10;
// 29 bytes for 10 registers; the first register starts at offset 9.
constexpr std::size_t kReply = 9 + 2 * kRegs;  // MBAP header, function, byte count, registers

using QuorvexNET::QuorvexMaster;

// One master per device, all driven from the calling thread. RefreshRead is used in two steps: the
// first call must return 0 (request under way), and the call after WaitAny names the device must
// return 2 for a live one.
class QuorvexFleet : public Fleet {
 public:
  // ptrs_ points into ms_, so ms_ must not change size after this.
  explicit QuorvexFleet(const FleetPlan &p) : p_(p), ms_(p.n), ptrs_(p.n) {
    for (std::size_t i = 0; i < p.n; ++i) ptrs_[i] = &ms_[i];
  }
  bool connect() {
    for (std::size_t i = 0; i < p_.n; ++i) {
      if (ms_[i].ConnectIP("127.0.0.1", p_.port(i)) != 1) return false;
      // A limit of 0 leaves the master's own timeout in place; any other has to fit 16 bits.
      if (p_.limit_ms != 0) ms_[i].SetReplyTimeout(static_cast<std::uint16_t>(p_.limit_ms));
    }
    return true;
  }

  bool cycle(CycleTimes &t) override {
    const double c0 = thread_cpu_us(), t0 = now_us();
    // Every request goes out before the first wait, so the devices answer side by side and their
    // delays don't add up.
    for (QuorvexMaster &m : ms_)
      if (m.RefreshRead(1, 0, kRegs) != 0) return false;
    const std::size_t live = p_.live();
    std::size_t stored = 0;
    const auto n = static_cast<std::uint16_t>(p_.n);
    std::int32_t i;
    // The 5 s on top of the reply limit let a silent device's own timeout come back through
    // WaitAny before the wait itself gives up.
    while ((i = QuorvexMaster::WaitAny(ptrs_.data(), n, p_.limit_ms + 5000)) >= 0) {
      const auto k = static_cast<std::size_t>(i);
      const std::uint16_t r = ms_[k].RefreshRead(1, 0, kRegs);
      // A silent device must come back without values, and isn't counted as stored.
      if (p_.silent(k)) {
        if (r == 2) return false;
        continue;
      }
      if (r != 2) return false;
      if (++stored == live) t.live_us = now_us() - t0;
    }
    t.close_us = now_us() - t0;
    t.cpu_us = thread_cpu_us() - c0;
    // Only -2 is accepted as the end of the loop; another negative result, or a live device not
    // stored, fails the cycle.
    if (i != -2 || stored != live) return false;
    // The values, once, outside any timing that counts: holding i holds i.
    for (std::size_t d = 0; !checked_ && d < p_.n; ++d)
      for (std::uint16_t a = 0; a < kRegs && !p_.silent(d); ++a)
        if (ms_[d].GetReg(a) != a) return false;
    checked_ = true;
    return true;
  }

 private:
  // A copy, because a caller's plan may be gone before the fleet is: server_check makes one per
  // loop pass.
  FleetPlan p_;
  std::vector<QuorvexMaster> ms_;
  std::vector<QuorvexMaster *> ptrs_;
  bool checked_ = false;
};

// The least a client can do for N devices: every request sent on its own
// non-blocking socket, then one epoll set waited on and each reply read as
// its socket becomes readable, the exact reply to this cycle's request
// checked (transaction id, protocol, length, unit, function, byte count,
// nothing more) and its registers stored.
class RawFleet : public Fleet {
 public:
  explicit RawFleet(const FleetPlan &p) : p_(p), devs_(p.n) {}
  ~RawFleet() override {
    for (Dev &d : devs_)
      if (d.fd >= 0) ::close(d.fd);
    if (ep_ >= 0) ::close(ep_);
  }

  bool connect() {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) return false;
    for (std::size_t i = 0; i < p_.n; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Stored before the checks, so that the destructor closes it if connecting fails.
      devs_[i].fd = fd;
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(p_.port(i));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return false;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      epoll_event ev{};
      ev.events = EPOLLIN;
      // The device's index travels with the event, so cycle() needs no search by descriptor.
      ev.data.u32 = static_cast<std::uint32_t>(i);
      if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    }
    return true;
  }

  bool cycle(CycleTimes &t) override {
    const double c0 = thread_cpu_us(), t0 = now_us();
    // One id for all devices, new each cycle, so that a late reply to an earlier request fails
    // exact(). After 65,535 it wraps to 0.
    ++tid_;
    const std::uint8_t req[12] = {static_cast<std::uint8_t>(tid_ >> 8), static_cast<std::uint8_t>(tid_), 0, 0, 0, 6,
                                  1, 3, 0, 0, 0, kRegs};
    for (Dev &d : devs_) {
      d.got = 0;
      d.done = false;
      // A partly sent request counts as a failure; nothing here sends the rest.
      if (::send(d.fd, req, sizeof req, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof req)) return false;
    }
    // Every device's limit counted from its request: the last one's is the
    // latest.
    const double deadline = now_us() + p_.limit_ms * 1000.0;
    // `left` counts silent devices too, and they never lower it: with one of them the loop runs to
    // the deadline, without it ends at the last reply.
    std::size_t live_left = p_.live(), left = p_.n;
    epoll_event evs[256];
    while (left > 0) {
      const double now = now_us();
      if (now >= deadline) break;
      // Rounded up to whole milliseconds: 0.4 ms left waits 1, where cutting it to 0 would spin
      // until the deadline.
      const int k = ::epoll_wait(ep_, evs, 256, static_cast<int>(std::ceil((deadline - now) / 1000)));
      if (k < 0) return false;
      for (int e = 0; e < k; ++e) {
        const std::size_t i = evs[e].data.u32;
        Dev &d = devs_[i];
        // A reply may come in pieces, so each read appends. The buffer is larger than a reply, so
        // surplus bytes show up in `got` and exact() refuses them.
        const ssize_t r = ::recv(d.fd, d.in + d.got, sizeof d.in - d.got, 0);
        if (r <= 0 || d.done) return false;
        d.got += static_cast<std::size_t>(r);
        // The set is level-triggered: the socket is reported again when the rest arrives.
        if (d.got < kReply) continue;
        if (p_.silent(i) || !exact(d, req)) return false;
        // High byte first: register 3 is in bytes 15 and 16, and 0 and 3 there give 3.
        for (std::uint16_t a = 0; a < kRegs; ++a)
          d.regs[a] = static_cast<std::uint16_t>(d.in[9 + 2 * a] << 8 | d.in[10 + 2 * a]);
        d.done = true;
        --left;
        if (--live_left == 0) t.live_us = now_us() - t0;
      }
    }
    t.close_us = now_us() - t0;
    t.cpu_us = thread_cpu_us() - c0;
    if (live_left != 0) return false;
    for (std::size_t i = 0; !checked_ && i < p_.n; ++i)
      for (std::uint16_t a = 0; a < kRegs && !p_.silent(i); ++a)
        if (devs_[i].regs[a] != a) return false;
    checked_ = true;
    return true;
  }

 private:
  struct Dev {
    int fd = -1;
    std::size_t got = 0;
    bool done = false;
    std::uint8_t in[64];
    std::uint16_t regs[kRegs] = {};
  };
  // The length field counts what follows it: 29 less the first 6 bytes is 23, of which 20 are
  // registers.
  static bool exact(const Dev &d, const std::uint8_t (&req)[12]) {
    const std::uint8_t *b = d.in;
    return d.got == kReply && b[0] == req[0] && b[1] == req[1] && b[2] == 0 && b[3] == 0 && b[4] == 0 &&
           b[5] == kReply - 6 && b[6] == 1 && b[7] == 3 && b[8] == 2 * kRegs;
  }

  FleetPlan p_;
  std::vector<Dev> devs_;
  int ep_ = -1;
  std::uint16_t tid_ = 0;
  bool checked_ = false;
};

// Builds, connects and runs one cycle, so that what was resident before and
// after tells the memory per device.
template <class F>
std::unique_ptr<Fleet> start(const FleetPlan &p) {
  const std::size_t before = resident_bytes();
  auto f = std::make_unique<F>(p);
  CycleTimes t;
  if (!f->connect() || !f->cycle(t)) return nullptr;
  // Subtracted as doubles, so that a process that shrank gives a negative figure and not a wrapped
  // one.
  f->resident_per_device =
      (static_cast<double>(resident_bytes()) - static_cast<double>(before)) / static_cast<double>(p.n);
  return f;
}

}  // namespace

std::unique_ptr<Fleet> quorvex_fleet(const FleetPlan &p) { return start<QuorvexFleet>(p); }
std::unique_ptr<Fleet> raw_fleet(const FleetPlan &p) { return start<RawFleet>(p); }

}  // namespace bench

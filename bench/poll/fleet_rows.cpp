// Many devices from one client: 10 registers from each of N = 10, 100 and
// 1,000 devices, all healthy and with one in a hundred silent; the client's
// CPU per device, system calls per device and resident memory per device.
#include <cstdio>

#include "fleet.hpp"
#include "run.hpp"
#include "sim.hpp"
#include "syscall_count.hpp"
#include "usage.hpp"

namespace bench {
namespace {

// Each contender's figures of one cycle, kept round by round.
struct FleetSeries {
  Series live, close, cpu;
};

// Interleaved rounds, as run_rounds does them, of whole cycles. CPU time is
// kept per device (divided by `n`).
bool fleet_rounds(const std::vector<Fleet *> &cs, int rounds, int per_round, std::size_t n,
                  std::vector<FleetSeries> &out) {
  const auto blank = Series{std::vector<Samples>(static_cast<std::size_t>(rounds))};
  out.assign(cs.size(), FleetSeries{blank, blank, blank});
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < per_round; ++i) {
      for (std::size_t k = 0; k < cs.size(); ++k) {
        const std::size_t j = (static_cast<std::size_t>(i) + k) % cs.size();
        CycleTimes t;
        if (!cs[j]->cycle(t)) return false;
        const auto ri = static_cast<std::size_t>(r);
        out[j].live.rounds[ri].us.push_back(t.live_us);
        out[j].close.rounds[ri].us.push_back(t.close_us);
        out[j].cpu.rounds[ri].us.push_back(t.cpu_us / static_cast<double>(n));
      }
    }
  }
  return true;
}

// a / b turn by turn (a and b took part in the same turns), and `less`
// taken from a first: how a silent cycle compares with a healthy one.
Series turn_ratio(const Series &a, const Series &b, double less) {
  Series s{std::vector<Samples>(a.rounds.size())};
  for (std::size_t r = 0; r < a.rounds.size(); ++r)
    for (std::size_t i = 0; i < a.rounds[r].us.size() && i < b.rounds[r].us.size(); ++i)
      s.rounds[r].us.push_back((a.rounds[r].us[i] - less) / b.rounds[r].us[i]);
  return s;
}

// A whole cycle as one poll, for the system call counter.
struct CyclePoll : Poller {
  explicit CyclePoll(Fleet &f) : f(f) {}
  bool poll() override {
    CycleTimes t;
    return f.cycle(t);
  }
  Fleet &f;
};

struct Contenders {
  std::unique_ptr<Fleet> quorvex, raw, in_turn, threads;
  bool start(const FleetPlan &p, int cpu) {
    // The library's first, so that nothing else has touched this process's
    // memory between its two readings.
    quorvex = quorvex_fleet(p);
    raw = raw_fleet(p);
    in_turn = libmodbus_fleet(p, LibmodbusMode::kInTurn, cpu);
    threads = libmodbus_fleet(p, LibmodbusMode::kThreads, cpu);
    return quorvex && raw && in_turn && threads;
  }
  std::vector<Fleet *> all() const { return {quorvex.get(), raw.get(), in_turn.get(), threads.get()}; }
};

constexpr const char *kThreadsNote = " (libmodbus: a thread per device)";

// Two rows of a measure: libmodbus read in turn, then a thread per device.
void both(Run &r, const std::string &what, Series FleetSeries::*s, const std::vector<FleetSeries> &m, double scale,
          int decimals) {
  r.t.add(Part::kFleet, timed_row(what, &Samples::median, &(m[0].*s), &(m[2].*s), &(m[1].*s), scale, decimals));
  r.t.add(Part::kFleet,
          timed_row(what + kThreadsNote, &Samples::median, &(m[0].*s), &(m[3].*s), &(m[1].*s), scale, decimals));
}

bool healthy(Run &r, const FleetPlan &p, Contenders &c) {
  const std::string devices = std::to_string(p.n) + " devices x 10 regs, ";
  std::vector<FleetSeries> m;
  // About 100 cycles of each contender at 1,000 devices, more below.
  const int per_round = p.n >= 1000 ? 10 : p.n >= 100 ? 40 : 100;
  if (!fleet_rounds(c.all(), r.n(10, 1), r.n(per_round, 2), p.n, m)) {
    std::fprintf(stderr, "bench: a cycle of %zu devices failed\n", p.n);
    return false;
  }
  both(r, devices + "cycle, median ms", &FleetSeries::close, m, 1000, 2);
  both(r, devices + "client CPU per device, median us", &FleetSeries::cpu, m, 1, 2);
  if (p.n >= 1000) {
    const auto kib = [](const std::unique_ptr<Fleet> &f) { return f->resident_per_device / 1024; };
    const std::string what = "resident memory per device, " + std::to_string(p.n) + " devices, KiB";
    r.t.add(Part::kFleet, {what, kib(c.quorvex), kib(c.in_turn), kib(c.raw), 2});
    r.t.add(Part::kFleet, {what + kThreadsNote, kib(c.quorvex), kib(c.threads), kib(c.raw), 2});
    CyclePoll q(*c.quorvex), f(*c.raw);
    const int polls = r.n(20, 2);
    const auto per_device = [&](Poller &pl) { return r.sys->per_poll(pl, polls) / static_cast<double>(p.n); };
    const double sq = per_device(q), sf = per_device(f);
    r.t.add(Part::kSyscalls, {"system calls per device, " + devices + "cycle", sq, NAN, sf, 2});
  }
  return true;
}

// The same with one device in a hundred silent, in rounds with the healthy
// cycles of the library and the floor, so that the silent cycle compares
// with a healthy one of the same moment.
bool silent(Run &r, const FleetPlan &p, Contenders &h, int cpu) {
  Contenders s;
  if (!s.start(p, cpu)) return false;
  std::vector<Fleet *> cs = s.all();
  cs.push_back(h.quorvex.get());
  cs.push_back(h.raw.get());
  std::vector<FleetSeries> m;
  if (!fleet_rounds(cs, r.n(5, 1), 1, p.n, m)) {
    std::fprintf(stderr, "bench: a cycle of %zu devices, %zu silent, failed\n", p.n, p.n - p.live());
    return false;
  }
  const std::string what = std::to_string(p.n) + " devices, " + std::to_string(p.n - p.live()) + " silent, ";
  both(r, what + "every live value stored, median ms", &FleetSeries::live, m, 1000, 2);
  both(r, what + "cycle closed, median ms", &FleetSeries::close, m, 1000, 2);
  const double limit_us = p.limit_ms * 1000.0;
  const auto ratio_row = [&](const std::string &name, Series FleetSeries::*s, double less) {
    const Series q = turn_ratio(m[0].*s, m[4].close, less), f = turn_ratio(m[1].*s, m[5].close, less);
    Row row(what + name, q.pooled().median(), NAN, f.pooled().median(), 2);
    row.ratios = false;
    r.t.add(Part::kFleet, row);
  };
  ratio_row("every live value stored / healthy cycle", &FleetSeries::live, 0);
  ratio_row("cycle closed less the limit / healthy cycle", &FleetSeries::close, limit_us);
  return true;
}

// Whether the servers set the pace: the raw floor's cycle of `n` devices on
// one simulator process, on half of them and on all, in rounds of their own.
// When half do as well as all, the client is what is measured.
std::string server_check(Run &r, const FleetPlan &all, std::size_t n) {
  std::vector<std::vector<std::uint16_t>> splits = {{all.live_ports.front()}};
  if (all.live_ports.size() >= 4)
    splits.push_back({all.live_ports.begin(), all.live_ports.begin() + static_cast<long>(all.live_ports.size() / 2)});
  if (all.live_ports.size() > 1) splits.push_back(all.live_ports);
  std::vector<std::unique_ptr<Fleet>> fleets;
  std::vector<Fleet *> cs;
  for (const auto &ports : splits) {
    FleetPlan p = all;
    p.n = n;
    p.live_ports = ports;
    fleets.push_back(raw_fleet(p));
    if (!fleets.back()) return "";
    cs.push_back(fleets.back().get());
  }
  std::vector<FleetSeries> m;
  if (!fleet_rounds(cs, r.n(3, 1), r.n(10, 2), n, m)) return "";
  std::string counts, times;
  char b[32];
  for (std::size_t i = 0; i < splits.size(); ++i) {
    std::snprintf(b, sizeof b, "%.2f", m[i].close.pooled().median() / 1000);
    counts += (i ? " / " : "") + std::to_string(splits[i].size());
    times += (i ? " / " : "") + std::string(b);
  }
  return "; the raw floor's cycle of " + std::to_string(n) + " devices on " + counts + " simulator processes: " +
         times + " ms (median)";
}

}  // namespace

bool fleet_rows(Run &r) {
  const std::size_t fds = raise_descriptor_limit();
  std::vector<Sim> servers;
  FleetPlan base;
  // No healthy device comes near the limit; the silent ones take it all.
  base.limit_ms = 2000;
  const std::uint32_t silent_limit = r.n(1000, 100);
  for (int cpu : r.cpus.servers) {
    servers.push_back(start_sim({"--tcp", "0"}, cpu));
    if (!servers.back().child || servers.back().port == 0) return false;
    base.live_ports.push_back(servers.back().port);
  }
  // The silent devices have a server of their own, which answers nobody.
  Sim mute = start_sim({"--tcp", "0", "--mute-every", "1"}, r.cpus.servers.front());
  if (!mute.child || mute.port == 0) return false;
  for (std::size_t n : r.o.fleet_sizes) {
    // This process holds the library's and the floor's sockets, healthy and
    // silent.
    if (4 * n + 64 > fds) {
      std::fprintf(stderr, "bench: %zu devices need %zu descriptors; the limit is %zu\n", n, 4 * n + 64, fds);
      return false;
    }
    std::fprintf(stderr, "bench: %zu devices\n", n);
    FleetPlan p = base;
    p.n = n;
    Contenders h;
    if (!h.start(p, r.cpus.client) || !healthy(r, p, h)) return false;
    // One in a hundred of ten is none. A smoke run's short limit is too short
    // for a thousand libmodbus threads on one CPU, and a thousand contexts in
    // turn would wait ten limits: it stops at a hundred.
    if (n < 100 || !r.o.fleet_silent || (r.o.quick && n > 100)) continue;
    p.silent_port = mute.port;
    p.limit_ms = silent_limit;
    if (!silent(r, p, h, r.cpus.client)) return false;
  }
  const std::string check = r.o.quick ? "" : server_check(r, base, r.o.fleet_sizes.back());
  if (!r.o.quick && check.empty()) return false;
  r.fleet_note = "Many devices: " + std::to_string(servers.size()) + " simulator processes (CPU" +
                 (servers.size() > 1 ? "s " : " ");
  for (std::size_t i = 0; i < r.cpus.servers.size(); ++i)
    r.fleet_note += (i ? "," : "") + std::to_string(r.cpus.servers[i]);
  r.fleet_note += "), device i on simulator i mod " + std::to_string(servers.size()) +
                  "; silent devices on one more that answers nobody; reply limit " + std::to_string(silent_limit) +
                  " ms for every contender with silent devices (2 s without); libmodbus in processes of its own on the client's CPU" + check;
  return true;
}

}  // namespace bench

// quorvex-bench: the library against libmodbus and against the floor that
// no master can beat, over loopback TCP and over a serial line simulated at
// its real pace, plus instructions and heap allocations per operation. One
// run prints one table (markdown); --results FILE also writes it there with
// the date and the machine.
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "alloc_count.hpp"
#include "callgrind_run.hpp"
#include "cpus.hpp"
#include "line_relay.hpp"
#include "pollers.hpp"
#include "quorvex/quorvex.hpp"
#include "sim.hpp"
#include "stats.hpp"
#include "table.hpp"

namespace bench {
namespace {

struct Options {
  bool quick = false;  // a smoke run: a handful of polls per row
  bool split = false;  // simulator on a CPU of its own
  bool tcp = true;
  bool rtu = true;
  bool callgrind = true;
  std::string results;
};

constexpr std::uint16_t kCounts[] = {10, 100};

// Polls the contenders in turn, rotating who goes first, so that drift of
// the machine hits all of them alike. False when any poll failed.
bool interleave(const std::vector<Poller *> &ps, int warm, int n, std::vector<Samples> &out) {
  using Clock = std::chrono::steady_clock;
  out.assign(ps.size(), {});
  for (int i = 0; i < warm; ++i)
    for (Poller *p : ps)
      if (!p->poll()) return false;
  for (auto &s : out) s.us.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < ps.size(); ++k) {
      const std::size_t j = (static_cast<std::size_t>(i) + k) % ps.size();
      const auto t0 = Clock::now();
      const bool ok = ps[j]->poll();
      const auto t1 = Clock::now();
      if (!ok) return false;
      out[j].us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  return true;
}

void add_times(Table &t, const std::string &what, const Samples &q, const Samples &l, double floor_median,
               double floor_p99, double scale, const char *unit, int decimals) {
  t.add({what + ", median " + unit, q.median() / scale, l.median() / scale, floor_median / scale, decimals});
  t.add({what + ", p99 " + unit, q.p99() / scale, l.p99() / scale, floor_p99 / scale, decimals});
}

bool tcp_rows(Table &t, const Options &o, std::uint16_t port) {
  QuorvexNET::Quorvex q;
  if (q.ConnectIP("127.0.0.1", port) != 1) return false;
  modbus_t *ctx = libmodbus_tcp(port);
  if (ctx == nullptr) return false;
  bool ok = true;
  for (std::uint16_t count : kCounts) {
    auto raw = raw_tcp_poller(port, count);
    auto mine = quorvex_poller(count);
    auto theirs = libmodbus_poller(ctx, count);
    if (!raw) return false;
    std::vector<Samples> s;
    const int n = o.quick ? 200 : 20000;
    if (!interleave({raw.get(), mine.get(), theirs.get()}, n / 10, n, s)) {
      std::fprintf(stderr, "bench: a TCP poll of %u registers failed\n", count);
      ok = false;
      break;
    }
    add_times(t, "TCP read " + std::to_string(count) + " regs", s[1], s[2], s[0].median(), s[0].p99(), 1,
              "us", 1);
  }
  modbus_close(ctx);
  modbus_free(ctx);
  q.Disconnect();
  return ok;
}

// Allocations of one operation, after one call to warm up; NAN when the
// operation failed.
double allocations(const std::function<bool()> &op) {
  if (!op()) return NAN;
  constexpr int kReps = 2;
  CountAllocations c;
  for (int i = 0; i < kReps; ++i)
    if (!op()) return NAN;
  return static_cast<double>(c.count()) / kReps;
}

bool rtu_rows(Table &t, const Options &o, const Cpus &cpus, std::uint32_t baud) {
  LineRelay relay(baud, cpus.relay_a, cpus.relay_b);
  if (!relay.ok()) return false;
  Sim sim = start_sim({"--rtu", relay.device_path(), "--baud", std::to_string(baud)}, cpus.sim);
  if (!sim.child) return false;
  QuorvexNET::Quorvex q;
  if (q.ConnectPortPath(relay.master_path().c_str(), baud) != 1) return false;
  modbus_t *ctx = libmodbus_rtu(relay.master_path(), static_cast<int>(baud));
  if (ctx == nullptr) return false;
  bool ok = true;
  for (std::uint16_t count : kCounts) {
    auto mine = quorvex_poller(count);
    auto theirs = libmodbus_poller(ctx, count);
    // About 10 to 20 seconds per row: enough polls that the p99 is not just
    // the slowest one.
    const int n = o.quick ? 3 : (baud < 20000 ? (count > 10 ? 50 : 200) : (count > 10 ? 300 : 1000));
    std::vector<Samples> s;
    if (!interleave({mine.get(), theirs.get()}, 2, n, s)) {
      std::fprintf(stderr, "bench: an RTU poll of %u registers at %u baud failed\n", count, baud);
      ok = false;
      break;
    }
    // Request (8 bytes) and reply (5 + 2 per register) on the line.
    const double line_us = (8.0 + 5.0 + 2.0 * count) * relay.byte_seconds() * 1e6;
    add_times(t, "RTU " + std::to_string(baud) + " read " + std::to_string(count) + " regs", s[0], s[1], line_us,
              line_us, 1000, "ms", 2);
  }
  if (ok && baud > 20000) {
    std::uint16_t regs[10];
    t.add({"heap allocations per RefreshRead x2, 10 regs (RTU)",
           allocations([&] { return q.RefreshRead(1, 0, 10) == 0 && q.RefreshRead(1, 0, 10) == 2; }),
           allocations([&] { return modbus_read_registers(ctx, 0, 10, regs) == 10; }), NAN, 0});
    t.add({"heap allocations per WriteReg (RTU)", allocations([&] { return q.WriteReg(1, 200, 5) == 2; }),
           allocations([&] { return modbus_write_register(ctx, 200, 5) == 1; }), NAN, 0});
  }
  modbus_close(ctx);
  modbus_free(ctx);
  q.Disconnect();
  return ok;
}

bool allocation_rows(Table &t, std::uint16_t port) {
  QuorvexNET::Quorvex q;
  if (q.ConnectIP("127.0.0.1", port) != 1) return false;
  modbus_t *ctx = libmodbus_tcp(port);
  if (ctx == nullptr) return false;
  std::uint16_t regs[100];
  const std::uint16_t vals[4] = {1, 2, 3, 4};
  auto read = [&](std::uint16_t n) { return q.RefreshRead(1, 0, n) == 0 && q.RefreshRead(1, 0, n) == 2; };
  struct Op {
    const char *name;
    std::function<bool()> mine, theirs;
  };
  const Op ops[] = {
      {"RefreshRead x2, 10 regs", [&] { return read(10); }, [&] { return modbus_read_registers(ctx, 0, 10, regs) == 10; }},
      {"RefreshRead x2, 100 regs", [&] { return read(100); }, [&] { return modbus_read_registers(ctx, 0, 100, regs) == 100; }},
      {"WriteReg", [&] { return q.WriteReg(1, 200, 5) == 2; }, [&] { return modbus_write_register(ctx, 200, 5) == 1; }},
      {"WriteRegs, 4 regs", [&] { return q.WriteRegs(1, 200, 4, vals) == 2; }, [&] { return modbus_write_registers(ctx, 200, 4, vals) == 4; }},
      {"UpdateRegs, 4 regs", [&] { return q.UpdateRegs(1, 200, 4) == 2; }, nullptr},
      {"WriteULong", [&] { return q.WriteULong(1, 200, 0x12345678u) == 2; }, nullptr},
      {"WriteFloat", [&] { return q.WriteFloat(1, 200, 1.5f) == 2; }, nullptr},
      {"WriteDouble", [&] { return q.WriteDouble(1, 200, 2.25) == 2; }, nullptr},
      {"WriteBit", [&] { return q.WriteBit(1, 200, 3, 1) == 2; }, nullptr},
      {"WriteMaskReg", [&] { return q.WriteMaskReg(1, 200, 0x00F0, 0x0050) == 2; }, nullptr},
  };
  for (const Op &op : ops)
    t.add({std::string("heap allocations per ") + op.name + " (TCP)", allocations(op.mine),
           op.theirs ? allocations(op.theirs) : NAN, NAN, 0});
  modbus_close(ctx);
  modbus_free(ctx);
  q.Disconnect();
  return true;
}

std::string cpu_model() {
  std::ifstream f("/proc/cpuinfo");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown CPU";
}

std::string machine() {
  utsname u{};
  ::uname(&u);
  return std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs (nproc), " + cpu_model() + ", Linux " + u.release;
}

std::string today() {
  char b[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  return b;
}

constexpr const char *kNotes =
    "Produced by `scripts/bench --write`. Each TCP row is 20,000 polls per contender, interleaved, "
    "against `quorvex-sim --tcp 0`; the floor writes the fixed 12-byte request and reads the exact "
    "reply on a plain socket. RTU rows run through two pty pairs joined by a relay that passes each "
    "byte at 10 bits per byte at the line's rate; their floor is the line time of request and reply. "
    "Quorvex's time is both calls of the two-call read, made back to back. RTU p99 rows rest on 50 to "
    "1,000 polls and move by a few tenths of a millisecond between runs on a shared machine. "
    "Instructions are counted by callgrind over the poll loop alone (user space; system calls count "
    "only their libc wrappers). Allocations are counted by a malloc that counts while an operation runs.\n";

int usage() {
  std::fprintf(stderr,
               "usage: quorvex-bench [--quick] [--split] [--no-tcp] [--no-rtu] [--no-callgrind] [--results FILE]\n"
               "  --quick         a handful of polls per row (a smoke run, figures mean nothing)\n"
               "  --split         put the simulator on a CPU of its own\n"
               "  --results FILE  also write the table with date and machine to FILE\n");
  return 2;
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
  using namespace bench;
  if (argc >= 2 && std::strcmp(argv[1], "--callgrind-child") == 0) return callgrind_child(argc, argv);
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") o.quick = true;
    else if (a == "--split") o.split = true;
    else if (a == "--no-tcp") o.tcp = false;
    else if (a == "--no-rtu") o.rtu = false;
    else if (a == "--no-callgrind") o.callgrind = false;
    else if (a == "--results" && i + 1 < argc) o.results = argv[++i];
    else return usage();
  }
  const Cpus cpus = pick_cpus(o.split);
  pin_self(cpus.client);

  Table t;
  Sim sim = start_sim({"--tcp", "0"}, cpus.sim);
  if (!sim.child || sim.port == 0) return 1;
  if (o.tcp) {
    std::fprintf(stderr, "bench: TCP rows\n");
    if (!tcp_rows(t, o, sim.port)) return 1;
  }
  if (o.rtu) {
    for (std::uint32_t baud : {9600u, 115200u}) {
      std::fprintf(stderr, "bench: RTU rows at %u baud\n", baud);
      if (!rtu_rows(t, o, cpus, baud)) return 1;
    }
  }
  if (o.callgrind) {
    std::fprintf(stderr, "bench: instructions under callgrind\n");
    if (!callgrind_rows(t, argv[0], sim.port, cpus.client, o.quick ? 20 : 2000)) return 1;
  }
  std::fprintf(stderr, "bench: heap allocations\n");
  if (!allocation_rows(t, sim.port)) return 1;

  const std::string head = "Quorvex benchmark, " + today() + "\n\nMachine: " + machine() + "; " + cpus.describe() +
                           (o.quick ? "\n\nSMOKE RUN (--quick): the figures mean nothing.\n\n" : "\n\n");
  const std::string table = t.markdown();
  std::printf("%s%s", head.c_str(), table.c_str());
  if (!o.results.empty()) {
    std::ofstream f(o.results);
    f << "# Benchmark results\n\n" << head << table << "\n" << kNotes;
  }
  return 0;
}

// quorvex-bench: the library against libmodbus and against the floor that
// no master can beat, over loopback TCP and over a serial line simulated at
// its real pace: reads, writes, system calls, whole invocations of the
// poller, instructions and heap allocations per operation, and many devices
// from one client (10 to 1,000, some silent). One run prints
// one table (markdown); --results FILE also writes it there with the date,
// the machine and how each figure is measured.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "callgrind_run.hpp"
#include "fleet.hpp"
#include "notes.hpp"
#include "quick_writes.hpp"
#include "run.hpp"
#include "sim.hpp"

namespace bench {
namespace {

// Takes the first "model name" line and skips the colon and the space after it. Without such a
// line, or when the file can't be opened, the answer is "unknown CPU".
std::string cpu_model() {
  std::ifstream f("/proc/cpuinfo");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown CPU";
}

// `u` starts zeroed, so if uname fails the release is just empty.
std::string machine() {
  utsname u{};
  ::uname(&u);
  return std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs (nproc), " + cpu_model() + ", Linux " + u.release;
}

// In UTC, so that results from machines in different time zones compare.
std::string today() {
  char b[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  return b;
}

// Returns 2 for main to pass on as the exit status, apart from the 1 of a run that failed. The
// text goes to stderr, as stdout is for the table.
int usage() {
  std::fprintf(stderr,
               "usage: quorvex-bench [--quick] [--split] [--no-tcp] [--no-rtu] [--no-callgrind] [--no-fleet]\n"
               "                     [--servers K] [--devices N,...] [--no-silent] [--strace] [--results FILE]\n"
               "  --quick         a handful of polls per row (a smoke run, figures mean nothing)\n"
               "  --split         put the peers on a CPU of their own\n"
               "  --no-fleet      leave out the rows of many devices\n"
               "  --servers K     simulator processes serving the many devices (default 4)\n"
               "  --devices N,..  numbers of devices (default 10,100,1000)\n"
               "  --no-silent     leave out the rows with silent devices\n"
               "  --strace        count system calls with strace even where perf events work\n"
               "  --results FILE  also write the table with date, machine and notes to FILE\n");
  return 2;
}

// False sends main to usage(). An option that needs a value but comes last, such as a closing
// "--servers", fails its i + 1 < argc test and falls through to the final else, like an unknown
// one.
bool parse(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") o.quick = true;
    else if (a == "--split") o.split = true;
    else if (a == "--no-tcp") o.tcp = false;
    else if (a == "--no-rtu") o.rtu = false;
    else if (a == "--no-callgrind") o.callgrind = false;
    else if (a == "--no-fleet") o.fleet = false;
    else if (a == "--servers" && i + 1 < argc) o.fleet_servers = std::max(1, std::atoi(argv[++i]));
    else if (a == "--devices" && i + 1 < argc) {
      // The list given replaces the default sizes and doesn't add to them.
      o.fleet_sizes.clear();
      // strtoul stops behind each number and the loop's step skips one comma: "10,100" gives 10,
      // then 100. With "10x" the next pass starts at the x, finds no number and refuses the list;
      // a comma at the very end is accepted.
      for (const char *s = argv[++i]; *s != 0; s += *s == ',') {
        char *end = nullptr;
        const unsigned long v = std::strtoul(s, &end, 10);
        // An empty item leaves `end` at `s`. The upper bound also keeps the count within the 16
        // bits that QuorvexFleet::cycle() passes to WaitAny.
        if (end == s || v == 0 || v > 60000) return false;
        o.fleet_sizes.push_back(v);
        s = end;
      }
    } else if (a == "--no-silent") o.fleet_silent = false;
    else if (a == "--strace") o.strace = true;
    else if (a == "--results" && i + 1 < argc) o.results = argv[++i];
    else return false;
  }
  return true;
}

// The one-minute load average, as uptime shows it: how quiet the machine was.
std::string load_average() {
  // Only the first field is read, which is the one-minute figure.
  std::ifstream f("/proc/loadavg");
  std::string first;
  return f >> first ? first : "unknown";
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
  using namespace bench;
  // The child modes come before everything else: parse() would refuse their arguments, and a child
  // must not start peers or print a table of its own.
  if (argc >= 2 && std::strcmp(argv[1], "--callgrind-child") == 0) return callgrind_child(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--fleet-child") == 0) return libmodbus_fleet_child(argc, argv);
  Run r;
  if (!parse(argc, argv, r.o)) return usage();
  r.cpus = pick_cpus(r.o.split, r.o.fleet_servers);
  // Pinned before any row is measured, so that the client's figures all come from the CPU chosen
  // for it.
  pin_self(r.cpus.client);
  r.sys = std::make_unique<SyscallCounter>(r.o.strace);
  if (r.sys->method().empty()) std::fprintf(stderr, "bench: neither perf events nor strace work here: no system calls counted\n");

  // Read before the peers start, so that the benchmark's own work isn't in the figure for the
  // start.
  const std::string load_before = load_average();
  Sim sim = start_sim({"--tcp", "0"}, r.cpus.sim);
  Sim slave = start_slave(r.cpus.sim);
  // Both peers are needed whatever the options: even with the TCP rows left out, the allocation
  // rows below still read from `sim`.
  if (!sim.child || sim.port == 0 || !slave.child || slave.port == 0) return 1;
  if (r.o.tcp) {
    // Progress goes to stderr throughout, so that stdout carries nothing but the heading and the
    // table.
    std::fprintf(stderr, "bench: TCP rows\n");
    if (!tcp_rows(r, sim.port, slave.port)) return 1;
    const std::string port = std::to_string(sim.port);
    if (!invocation_rows(r, "TCP", {"-p", port, "-r", "1", "-c", "10", "127.0.0.1"},
                         {"-p", port, "-r", "1", "-c", "10", "127.0.0.1"}))
      return 1;
  }
#if QUORVEX_BENCH_TLS
  // Built in only when QUORVEX_BENCH_TLS is set, and left out by --no-tcp along with the plain TCP
  // rows.
  if (r.o.tcp) {
    std::fprintf(stderr, "bench: TLS rows\n");
    if (!tls_rows(r)) return 1;
  }
#endif
  if (r.o.rtu) {
    for (std::uint32_t baud : {9600u, 115200u}) {
      std::fprintf(stderr, "bench: RTU rows at %u baud\n", baud);
      if (!rtu_rows(r, baud)) return 1;
    }
  }
  if (r.o.callgrind) {
    std::fprintf(stderr, "bench: instructions under callgrind\n");
    if (!callgrind_rows(r.t, argv[0], sim.port, r.cpus.client, r.n(2000, 20))) return 1;
  }
  if (r.o.fleet) {
    std::fprintf(stderr, "bench: many devices\n");
    if (!fleet_rows(r)) return 1;
  }
  // No option leaves these rows out.
  std::fprintf(stderr, "bench: heap allocations\n");
  if (!allocation_rows(r, sim.port)) return 1;

  // Put together after all the rows, because fleet_rows() fills in fleet_note and the second load
  // average has to be that of the end.
  const std::string head =
      "Quorvex benchmark, " + today() + "\n\nMachine: " + machine() + "; " + r.cpus.describe() +
      "; load average (1 min) " + load_before + " at the start, " + load_average() + " at the end" +
      "\n\nSystem calls counted with " + (r.sys->method().empty() ? "nothing (not counted)" : r.sys->method()) +
      "; quick writes: " + (kQuickWrites ? "in the library" : "not in the library yet (their cells show \"-\")") +
      (r.fleet_note.empty() ? "" : "\n\n" + r.fleet_note) +
      (r.o.quick ? "\n\nSMOKE RUN (--quick): the figures mean nothing.\n\n" : "\n\n");
  const std::string table = r.t.markdown();
  std::printf("%s%s", head.c_str(), table.c_str());
  // The file is opened only now, and opening it empties it: a run that failed earlier has returned
  // already and leaves the previous results in place. It gets the same heading and table as
  // stdout, with a title before and the notes after.
  if (!r.o.results.empty()) {
    std::ofstream f(r.o.results);
    f << "# Benchmark results\n\n" << head << table << "\n" << kNotes;
  }
  return 0;
}

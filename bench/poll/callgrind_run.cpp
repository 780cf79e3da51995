/*
 * Measures instructions per poll by starting this same program again under valgrind and reading
 * back the dump files it leaves. The parent, callgrind_rows, makes a temporary directory, spawns
 * the child and waits for its last line. The child, callgrind_child, runs each contender's loop
 * between a zeroing and a named dump. Both sides build the dump names with key(), and must use the
 * same register counts for the lookup to succeed.
 */
#include "callgrind_run.hpp"

#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "pollers.hpp"
#include "quorvex/quorvex.hpp"
#include "support/child_process.hpp"

namespace bench {
namespace {

// For example, key("quorvex", 10) gives "quorvex-10".
std::string key(const char *who, std::uint16_t count) { return std::string(who) + "-" + std::to_string(count); }

// Instructions of every dump in `dir`, by the name given at the dump.
std::map<std::string, double> read_dumps(const std::filesystem::path &dir) {
  std::map<std::string, double> out;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(e.path());
    std::string name;
    double ir = NAN;
    for (std::string line; std::getline(f, line);) {
      // Callgrind writes this text ahead of the name passed to the dump request; what follows it
      // is the key.
      const std::string trig = "desc: Trigger: Client Request: ";
      if (line.rfind(trig, 0) == 0) name = line.substr(trig.size());
      if (line.rfind("summary: ", 0) == 0 || line.rfind("totals: ", 0) == 0)
        ir = std::strtod(line.c_str() + line.find(' ') + 1, nullptr);
    }
    // A dump without a name, such as the one callgrind writes when the program ends, belongs to no
    // loop and is dropped.
    if (!name.empty() && !std::isnan(ir)) out[name] = ir;
  }
  return out;
}

}  // namespace

bool callgrind_rows(Table &t, const std::string &self, std::uint16_t port, int cpu, int polls) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/quorvex-bench-cg-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return false;
  const std::filesystem::path dir = tmpl;
  std::vector<std::string> argv;
  if (cpu >= 0) argv = {"taskset", "-c", std::to_string(cpu)};
  argv.insert(argv.end(), {"valgrind", "-q", "--tool=callgrind",
                           "--callgrind-out-file=" + (dir / "cg.out").string(), self, "--callgrind-child",
                           std::to_string(port), std::to_string(polls)});
  auto child = qvx::test::ChildProcess::spawn(argv, true);
  if (!child) return false;
  // Only the last line counts: the child prints "done" after all its loops, so any other ending
  // means that it stopped early.
  std::string line, last;
  while (child->read_line(line, std::chrono::seconds(300))) last = line;
  const int rc = child->stop();
  if (rc != 0 || last != "done") {
    std::fprintf(stderr, "bench: the callgrind run failed (exit %d); is valgrind installed?\n", rc);
    std::filesystem::remove_all(dir);
    return false;
  }
  const auto ir = read_dumps(dir);
  std::filesystem::remove_all(dir);
  // A missing dump becomes NAN and not 0. With 2000 polls, a dump of 5,000,000 instructions gives
  // 2500 per poll.
  auto per_poll = [&](const std::string &k) {
    const auto it = ir.find(k);
    return it == ir.end() ? NAN : it->second / polls;
  };
  for (std::uint16_t count : {10, 100})
    t.add(Part::kInstructions, {"instructions per TCP read of " + std::to_string(count) + " regs (callgrind)",
           per_poll(key("quorvex", count)), per_poll(key("libmodbus", count)), per_poll(key("floor", count)), 0});
  return true;
}

// Returns 2 when arguments are missing, 1 when a connection or poll fails, and 0 after the last
// dump.
int callgrind_child(int argc, char **argv) {
  if (argc < 4) return 2;
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
  const int polls = std::atoi(argv[3]);
  // quorvex_poller gets no handle: the link opened through q lives in the shared master state.
  QuorvexNET::Quorvex q;
  if (q.ConnectIP("127.0.0.1", port) != 1) return 1;
  modbus_t *ctx = libmodbus_tcp(port);
  if (ctx == nullptr) return 1;
  for (std::uint16_t count : {10, 100}) {
    struct Who {
      const char *name;
      std::unique_ptr<Poller> p;
    } who[] = {{"floor", raw_tcp_poller(port, count)},
               {"quorvex", quorvex_poller(count)},
               {"libmodbus", libmodbus_poller(ctx, count)}};
    for (auto &w : who) {
      if (!w.p) return 1;
      // These 20 polls keep first-use costs, such as symbol binding, out of the count.
      for (int i = 0; i < 20; ++i)
        if (!w.p->poll()) return 1;
      // Only the loop is counted: the count restarts here and is dumped
      // right after it.
      CALLGRIND_ZERO_STATS;
      for (int i = 0; i < polls; ++i)
        if (!w.p->poll()) return 1;
      CALLGRIND_DUMP_STATS_AT(key(w.name, count).c_str());
    }
  }
  modbus_close(ctx);
  modbus_free(ctx);
  q.Disconnect();
  std::printf("done\n");
  return 0;
}

}  // namespace bench

/*
 * Spawns a benchmark peer as a child process, waits for its first output line and takes the TCP
 * port from it.
 */
#include "sim.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

Sim start(const char *program, const std::vector<std::string> &args, int cpu) {
  std::vector<std::string> argv;
  // A negative cpu leaves the child unpinned: the program itself becomes argv[0].
  if (cpu >= 0) argv = {"taskset", "-c", std::to_string(cpu)};
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--seconds", "900"});  // a safety net: it never outlives a run by much
  Sim s;
  s.child = qvx::test::ChildProcess::spawn(argv, true);
  if (!s.child) return {};
  std::string line;
  if (!s.child->read_line(line, std::chrono::seconds(5))) {
    std::fprintf(stderr, "bench: %s did not start\n", program);
    return {};
  }
  const std::string tcp = " on 127.0.0.1:";  // "listening on", "serving TLS on"
  const auto at = line.find(tcp);
  if (at != std::string::npos)
    s.port = static_cast<std::uint16_t>(std::strtol(line.c_str() + at + tcp.size(), nullptr, 10));
  s.child->forward_output();
  return s;
}

}  // namespace

Sim start_sim(const std::vector<std::string> &args, int cpu) { return start(QUORVEX_SIM_PATH, args, cpu); }

Sim start_slave(int cpu) { return start(QUORVEX_SLAVE_PATH, {}, cpu); }

}  // namespace bench

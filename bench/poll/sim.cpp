#include "sim.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace bench {

Sim start_sim(const std::vector<std::string> &args, int cpu) {
  std::vector<std::string> argv;
  if (cpu >= 0) argv = {"taskset", "-c", std::to_string(cpu)};
  argv.push_back(QUORVEX_SIM_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--seconds", "900"});  // a safety net: it never outlives a run by much
  Sim s;
  s.child = qvx::test::ChildProcess::spawn(argv, true);
  if (!s.child) return {};
  std::string line;
  if (!s.child->read_line(line, std::chrono::seconds(5))) {
    std::fprintf(stderr, "bench: the simulator did not start\n");
    return {};
  }
  const std::string tcp = "quorvex-sim: listening on 127.0.0.1:";
  if (line.rfind(tcp, 0) == 0) s.port = static_cast<std::uint16_t>(std::strtol(line.c_str() + tcp.size(), nullptr, 10));
  s.child->forward_output();
  return s;
}

}  // namespace bench

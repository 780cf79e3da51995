// The peers the benchmark talks to, each a child process pinned to one CPU
// (through taskset): the project's simulator and a plain libmodbus slave.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace bench {

struct Sim {
  std::unique_ptr<qvx::test::ChildProcess> child;
  std::uint16_t port = 0;  // TCP only
};

// quorvex-sim with `args`, e.g. {"--tcp", "0"}. Waits at most 5 s for the
// ready line; an empty Sim on failure.
Sim start_sim(const std::vector<std::string> &args, int cpu);
// quorvex-bench-slave (TCP on a free port).
Sim start_slave(int cpu);

}  // namespace bench

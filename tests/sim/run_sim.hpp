// The simulator run to its end with stdout and stderr together, for what it
// says at start: the version, bad arguments, files it cannot use.
#pragma once

#include <string>
#include <vector>

namespace qvx::test {

struct SimRun {
  int status;  // the exit status, -1 when it did not exit
  std::string output;
};

// `shell_prefix` runs first in the same shell (e.g. "ulimit -n 100 &&");
// `runner`, when given, runs the simulator (e.g. "strace -o FILE"); `args`
// follow the simulator's path, each quoted (none may hold a quote).
SimRun run_sim(const std::string &shell_prefix, const std::vector<std::string> &args,
               const std::string &runner = {});

}  // namespace qvx::test

// Which CPUs the run uses: the client and its peers share one (a
// loopback round trip on one CPU is steady; across CPUs it jumps between
// two figures), the line relay's two threads get two others.
#pragma once

#include <string>

namespace bench {

struct Cpus {
  int client = -1, sim = -1, relay_a = -1, relay_b = -1;
  std::string describe() const;
};

// From the CPUs this process may use; `split` puts the peers on a CPU
// of their own.
Cpus pick_cpus(bool split);
void pin_self(int cpu);

}  // namespace bench

// Which CPUs the run uses: the client and its peers share one (a
// loopback round trip on one CPU is steady; across CPUs it jumps between
// two figures), the line relay's two threads get two others. The many
// devices' servers get CPUs other than the client's, so that the client's
// CPU time is all its own.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Cpus {
  int client = -1, sim = -1, relay_a = -1, relay_b = -1;
  std::vector<int> servers;  // never empty: -1 when not pinned
  std::string describe() const;
};

// From the CPUs this process may use; `split` puts the peers on a CPU
// of their own; `servers` CPUs for the many devices' servers (fewer when
// there are not as many besides the client's).
Cpus pick_cpus(bool split, int servers);
void pin_self(int cpu);

}  // namespace bench

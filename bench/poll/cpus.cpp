/*
 * Shares out the CPUs this process may run on among the benchmark's roles, pins the calling thread
 * and words the choice for the report. pick_cpus deals them in turn, so roles double up when CPUs
 * are few. If no usable CPU is found, the numbers stay -1, which pin_self and describe take as not
 * pinned.
 */
#include "cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <vector>

namespace bench {

Cpus pick_cpus(bool split, int servers) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> ok;
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    for (int i = 0; i < CPU_SETSIZE; ++i)
      if (CPU_ISSET(i, &set)) ok.push_back(i);
  Cpus c;
  c.servers = {-1};
  if (ok.empty()) return c;
  // Leave CPU 0 to the system when there is room.
  std::size_t k = ok.size() > 4 ? 1 : 0;
  // Wraps round at the end: with CPUs 0 and 1 and no split, the client gets 0 and the relay 1 and
  // 0.
  auto next = [&] { return ok[k++ % ok.size()]; };
  c.client = next();
  c.sim = split ? next() : c.client;
  c.relay_a = next();
  c.relay_b = next();
  // The CPUs after the client's, CPU 0 last.
  c.servers.clear();
  const std::size_t at = static_cast<std::size_t>(std::find(ok.begin(), ok.end(), c.client) - ok.begin());
  for (std::size_t i = 1; i < ok.size() && c.servers.size() < static_cast<std::size_t>(servers); ++i) {
    const int cpu = ok[(at + i) % ok.size()];
    if (cpu != 0 || ok.size() <= 4) c.servers.push_back(cpu);
  }
  // With a single CPU the loop adds nothing, so the servers share the client's.
  if (c.servers.empty()) c.servers.push_back(ok.size() > 1 ? ok[(at + 1) % ok.size()] : c.client);
  return c;
}

void pin_self(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

std::string Cpus::describe() const {
  if (client < 0) return "not pinned";
  std::string s = "client on CPU " + std::to_string(client) + ", peers on CPU " + std::to_string(sim);
  s += ", line relay on CPUs " + std::to_string(relay_a) + " and " + std::to_string(relay_b);
  s += ", many devices' servers on CPU" + std::string(servers.size() > 1 ? "s " : " ");
  for (std::size_t i = 0; i < servers.size(); ++i) s += (i ? "," : "") + std::to_string(servers[i]);
  return s;
}

}  // namespace bench

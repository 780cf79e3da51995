/*
 * Adds one table row of system calls per poll, with NAN for a missing contender and the given
 * number for an unmeasured floor.
 */
#include "run.hpp"

namespace bench {

void Run::syscall_row(const std::string &measure, Poller *q, Poller *l, Poller *f, int polls, double floor) {
  auto count = [&](Poller *p) { return p ? sys->per_poll(*p, polls) : NAN; };
  const double cq = count(q), cl = count(l);
  t.add(Part::kSyscalls, {measure, cq, cl, f ? count(f) : floor, 1});
}

}  // namespace bench

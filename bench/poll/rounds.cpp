/*
 * Times contenders in interleaved turns and files wall-clock and optional CPU samples by contender
 * and round. Warm turns run first and leave no samples; the first failed poll ends the run, with
 * the samples taken so far still in the output.
 */
#include "rounds.hpp"

#include <chrono>

#include "usage.hpp"

namespace bench {

bool run_rounds(const std::vector<Contender> &cs, const Plan &plan, Measured &out) {
  using Clock = std::chrono::steady_clock;
  const std::size_t n = cs.size();
  out.time.assign(n, Series{std::vector<Samples>(static_cast<std::size_t>(plan.rounds))});
  out.cpu.assign(plan.cpu ? n : 0, Series{std::vector<Samples>(static_cast<std::size_t>(plan.rounds))});
  // Turn 0 satisfies any interval, so a single warm turn already polls every contender once.
  for (int i = 0; i < plan.warm; ++i)
    for (const Contender &c : cs)
      if (i % c.every == 0 && !c.p->poll()) return false;
  for (int r = 0; r < plan.rounds; ++r) {
    for (int i = 0; i < plan.per_round; ++i) {
      for (std::size_t k = 0; k < n; ++k) {
        // With three contenders, turn 0 runs 0, 1, 2 and turn 1 runs 1, 2, 0.
        const std::size_t j = (static_cast<std::size_t>(i) + k) % n;
        // With an interval of 60 and 600 turns per round, a contender gets 10 samples per round.
        if (i % cs[j].every != 0) continue;
        // The CPU clock is read outside the wall-clock window, so that its
        // own system call is not timed.
        const double c0 = plan.cpu ? thread_cpu_us() : 0;
        const auto t0 = Clock::now();
        const bool ok = cs[j].p->poll();
        const auto t1 = Clock::now();
        const double c1 = plan.cpu ? thread_cpu_us() : 0;
        if (!ok) return false;
        out.time[j].rounds[static_cast<std::size_t>(r)].us.push_back(
            std::chrono::duration<double, std::micro>(t1 - t0).count());
        if (plan.cpu) out.cpu[j].rounds[static_cast<std::size_t>(r)].us.push_back(c1 - c0);
      }
    }
  }
  return true;
}

}  // namespace bench

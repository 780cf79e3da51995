// Interleaved rounds: every contender polls in turn, the one to go first
// rotating, so that drift of the machine hits all of them alike; samples are
// kept per round so that ratios can be taken round by round.
#pragma once

#include <vector>

#include "pollers.hpp"
#include "stats.hpp"

namespace bench {

struct Contender {
  Poller *p;
  // Takes part in every n-th turn only: a paced write takes 100 ms, and
  // should not set the pace of thousands of 40 us ones.
  int every = 1;
};

struct Plan {
  int warm = 0;        // untimed turns first
  int rounds = 1;
  int per_round = 1;   // turns per round
  bool cpu = false;    // also the client thread's CPU time per poll
};

struct Measured {
  std::vector<Series> time;  // wall time per poll, us, one per contender
  std::vector<Series> cpu;   // user + system time of this thread per poll, us (when asked)
};

// False when any poll failed.
bool run_rounds(const std::vector<Contender> &cs, const Plan &plan, Measured &out);

}  // namespace bench

// The whole program but its Modbus side and its signals: the config read and
// checked, the shard taken, the outputs set up, the loop run.
#pragma once

#include <atomic>

#include "args.hpp"
#include "bus.hpp"

namespace qvx::gw {

// Exit status: 0 done (--once: every device read), 1 a config, output or
// --once failure.
int run_gateway(const Args &args, Bus &bus, const std::atomic<bool> &stop);

}  // namespace qvx::gw

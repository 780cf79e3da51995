// One run of a program to its end, as a poll: spawned with its output on
// /dev/null and waited for. Times whole invocations of the poller, of
// mbpoll and of the process start-up floor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pollers.hpp"

namespace bench {

// argv[0] is a path or a name looked up on PATH. A poll is true when the
// program exited 0.
std::unique_ptr<Poller> command_poller(std::vector<std::string> argv);

}  // namespace bench

// Instructions per poll, counted by callgrind over the poll loop alone: the
// benchmark runs itself under valgrind in a child mode that zeroes the
// count before each contender's loop and dumps it, named, right after.
#pragma once

#include <cstdint>
#include <string>

#include "table.hpp"

namespace bench {

// Runs the child under valgrind against the TCP simulator on `port` and adds
// the rows. False when valgrind is missing or the run failed.
bool callgrind_rows(Table &t, const std::string &self, std::uint16_t port, int cpu, int polls);
// The child: argv = {self, "--callgrind-child", port, polls}.
int callgrind_child(int argc, char **argv);

}  // namespace bench

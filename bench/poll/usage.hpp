// What this process uses, as the rows report it: CPU time of the calling
// thread or of the whole process, resident memory, descriptors.
#pragma once

#include <cstddef>

namespace bench {

// User + system time, us: the scheduler's count (CLOCK_THREAD_CPUTIME_ID,
// CLOCK_PROCESS_CPUTIME_ID). Not getrusage: on these machines it gave a
// thread polling ten devices 7.5 us a cycle where this clock, like the wall
// clock, gave 150 us.
double thread_cpu_us();
double process_cpu_us();
// A monotonic clock, us.
double now_us();
// Resident memory of this process, bytes (/proc/self/statm).
std::size_t resident_bytes();
// Raises the soft descriptor limit to the hard one; the limit then in force.
std::size_t raise_descriptor_limit();

}  // namespace bench

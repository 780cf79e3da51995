// When the simulator stops: a signal (SIGINT, SIGTERM) or the --seconds limit.
#pragma once

#include <chrono>

namespace sim {

// Installs the handlers (without SA_RESTART, so a blocking poll wakes up)
// and starts the clock; seconds <= 0 means no limit.
void start_clock(double seconds);

// Seconds since start_clock.
double elapsed();

bool should_stop();

// Stops the simulator as a signal would, from any thread.
void request_stop();

// How long a poll may wait before the stop condition must be checked again.
int poll_timeout_ms();

// The same, or less when `deadline` comes first (never negative).
int poll_timeout_ms(std::chrono::steady_clock::time_point deadline);

}  // namespace sim

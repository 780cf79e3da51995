#include <thread>

#include "line_watch.hpp"

namespace qvx::cli {

// A COM port opens only once, so there is no second handle to watch with.
bool LineWatch::open(const std::string &) { return false; }
void LineWatch::close() {}
void LineWatch::drop_queued() {}

std::size_t LineWatch::wait_for(std::size_t, double, double, std::chrono::steady_clock::time_point until) {
  std::this_thread::sleep_until(until);
  return 0;
}

}  // namespace qvx::cli

// A counting allocator: every malloc, calloc, realloc and aligned allocation
// of the process (operator new included, and libmodbus's) is counted while
// the calling thread has counting switched on.
#pragma once

#include <cstdint>
#include <functional>

namespace bench {

class CountAllocations {
 public:
  CountAllocations();
  ~CountAllocations();
  std::uint64_t count() const;

 private:
  std::uint64_t at_start_;
};

// Allocations per call of `op`, after one call to warm up; NAN when the
// operation failed.
double allocations_per_call(const std::function<bool()> &op);

}  // namespace bench

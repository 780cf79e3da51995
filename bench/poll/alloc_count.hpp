// A counting allocator: every malloc, calloc, realloc and aligned allocation
// of the process (operator new included, and libmodbus's) is counted while
// the calling thread has counting switched on.
#pragma once

#include <cstdint>

namespace bench {

class CountAllocations {
 public:
  CountAllocations();
  ~CountAllocations();
  std::uint64_t count() const;

 private:
  std::uint64_t at_start_;
};

}  // namespace bench

// Counts the heap allocations the calling thread makes, through a global
// operator new that replaces the library's for this test executable only.
#pragma once

#include <cstdint>

namespace qvx::test {

// Allocations made so far on this thread (other threads, such as a fault
// server's, do not count).
std::uint64_t thread_allocations();

// Allocations that `f` makes on this thread.
template <class F>
std::uint64_t allocations_in(F &&f) {
  const std::uint64_t before = thread_allocations();
  f();
  return thread_allocations() - before;
}

}  // namespace qvx::test

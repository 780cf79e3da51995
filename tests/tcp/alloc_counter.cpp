/*
 * Replaces the global operator new and delete: each allocating form adds one to a thread-local
 * counter, failed attempts included, and takes its memory from the C allocator, which is why each
 * deleting form can simply call free.
 */
#include "alloc_counter.hpp"

#include <cstdlib>
#include <new>

namespace {
constinit thread_local std::uint64_t g_allocations = 0;

void *counted(std::size_t n) {
  ++g_allocations;
  // malloc(0) may return null, which would look like a failure here, while new of 0 bytes must
  // give a real pointer.
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void *counted_aligned(std::size_t n, std::align_val_t a) {
  ++g_allocations;
  const auto al = static_cast<std::size_t>(a);
  // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at
  // alignment 64 become 163 / 64 * 64 = 128.
  if (void *p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace qvx::test {
std::uint64_t thread_allocations() { return g_allocations; }
}  // namespace qvx::test

void *operator new(std::size_t n) { return counted(n); }
void *operator new[](std::size_t n) { return counted(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  ++g_allocations;
  return std::malloc(n ? n : 1);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
  ++g_allocations;
  return std::malloc(n ? n : 1);
}
void *operator new(std::size_t n, std::align_val_t a) { return counted_aligned(n, a); }
void *operator new[](std::size_t n, std::align_val_t a) { return counted_aligned(n, a); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

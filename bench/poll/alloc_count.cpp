/*
 * Puts its own malloc family in front of glibc's: each entry point notes the call and passes it on
 * to the __libc_ function that does the work. The flag and the count are per thread, so
 * allocations made by other threads do not show. free needs no wrapper, because the blocks still
 * come from glibc.
 */
#include "alloc_count.hpp"

#include <cmath>
#include <cstddef>

// glibc's own entry points, under the names it exports for this purpose.
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
}

namespace {

thread_local bool t_counting = false;
thread_local std::uint64_t t_count = 0;

inline void note() {
  if (t_counting) ++t_count;
}

}  // namespace

extern "C" {

void *malloc(std::size_t n) {
  note();
  return __libc_malloc(n);
}
void *calloc(std::size_t k, std::size_t n) {
  note();
  return __libc_calloc(k, n);
}
void *realloc(void *p, std::size_t n) {
  note();
  return __libc_realloc(p, n);
}
void *aligned_alloc(std::size_t a, std::size_t n) {
  note();
  return __libc_memalign(a, n);
}
void *memalign(std::size_t a, std::size_t n) {
  note();
  return __libc_memalign(a, n);
}
int posix_memalign(void **out, std::size_t a, std::size_t n) {
  note();
  *out = __libc_memalign(a, n);
  return *out ? 0 : 12;  // ENOMEM
}

}  // extern "C"

namespace bench {

// The count so far is kept as the starting point, so t_count never needs a reset. Objects must not
// be nested on a thread, since the destructor switches counting off outright.
CountAllocations::CountAllocations() : at_start_(t_count) { t_counting = true; }
CountAllocations::~CountAllocations() { t_counting = false; }
std::uint64_t CountAllocations::count() const { return t_count - at_start_; }

}  // namespace bench

namespace bench {

// The first call runs uncounted, so one-off set-up allocations stay out. Three allocations over
// the two counted calls give 1.5.
double allocations_per_call(const std::function<bool()> &op) {
  if (!op()) return NAN;
  constexpr int kReps = 2;
  CountAllocations c;
  for (int i = 0; i < kReps; ++i)
    if (!op()) return NAN;
  return static_cast<double>(c.count()) / kReps;
}

}  // namespace bench

// Memory by the page, from mmap: zero-filled, and resident only once used.
#include <sys/mman.h>

#include "platform/platform.hpp"

namespace qvx::platform {

void *pages_take(std::size_t bytes) {
  void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void pages_give_back(void *p, std::size_t bytes) {
  if (p != nullptr) ::munmap(p, bytes);
}

}  // namespace qvx::platform

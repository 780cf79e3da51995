// Memory by the page, from VirtualAlloc: zero-filled, and backed only once used.
#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace qvx::platform {

void *pages_take(std::size_t bytes) { return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void pages_give_back(void *p, std::size_t) {
  if (p != nullptr) ::VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace qvx::platform

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace qvx::platform {

void dev_close(DevHandle h) {
  if (h != kNoHandle) ::CloseHandle(h);
}

void sleep_ms(std::uint32_t ms) { ::Sleep(ms); }

std::uint64_t now_ms() { return ::GetTickCount64(); }

}  // namespace qvx::platform

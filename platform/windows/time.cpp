/*
 * Closes device handles, sleeps, and reads a coarse millisecond tick and a finer microsecond
 * counter.
 */
#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace qvx::platform {

void dev_close(DevHandle h) {
  if (h != kNoHandle) ::CloseHandle(h);
}

void sleep_ms(std::uint32_t ms) { ::Sleep(ms); }

std::uint64_t now_ms() { return ::GetTickCount64(); }

std::uint64_t now_us() {
  LARGE_INTEGER f;
  LARGE_INTEGER c;
  ::QueryPerformanceFrequency(&f);
  ::QueryPerformanceCounter(&c);
  // Scaling seconds and remainder apart keeps the product from overflowing: at 10 MHz, 25000007
  // ticks give 2000000 + 500000.
  return static_cast<std::uint64_t>(c.QuadPart / f.QuadPart) * 1000000u +
         static_cast<std::uint64_t>(c.QuadPart % f.QuadPart) * 1000000u / static_cast<std::uint64_t>(f.QuadPart);
}

}  // namespace qvx::platform

// Device and port names arrive as 8-bit text; CreateFileW wants UTF-16.
#pragma once

#include <cstddef>

#include "platform/windows/win32.hpp"

namespace qvx::platform::win32 {

// Longest path, terminator included, that a device or port open accepts.
inline constexpr std::size_t kWidePathSize = 1024;

// Widens `text` with the thread's ANSI code page into `out`. False when it
// does not fit or does not convert.
bool widen(const char *text, wchar_t (&out)[kWidePathSize]);

}  // namespace qvx::platform::win32

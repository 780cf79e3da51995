#include "platform/windows/wide_path.hpp"

namespace qvx::platform::win32 {

bool widen(const char *text, wchar_t (&out)[kWidePathSize]) {
  if (text == nullptr) return false;
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, out, static_cast<int>(kWidePathSize));
  return n > 0;  // counts the terminator, which -1 makes it write
}

}  // namespace qvx::platform::win32

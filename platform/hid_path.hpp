// Which HID interface paths belong to the supported device: those that carry
// its vendor and product text, case as Windows writes it, after at least one
// leading character (a path never starts with it, it starts with a prefix).
#pragma once

#include <cstddef>

namespace qvx::platform {

inline constexpr char kHidPathId[] = "vid_1867&pid_1459";

// `path` is NUL-terminated in any code unit type (UTF-16 on Windows).
template <class Unit>
bool hid_path_matches(const Unit *path) {
  constexpr std::size_t len = sizeof kHidPathId - 1;
  for (std::size_t i = 0; path[i] != Unit{0}; ++i) {
    std::size_t k = 0;
    while (k < len && path[i + k] == static_cast<Unit>(kHidPathId[k])) ++k;
    // Only the first occurrence counts: at index 0 it rules the path out.
    if (k == len) return i >= 1;
  }
  return false;
}

}  // namespace qvx::platform

// Which HID interface is the supported device: the first, in member order,
// whose path carries its vendor and product text in the case Windows writes
// it, after at least one leading character (real paths start with a prefix).
#pragma once

#include <cstddef>
#include <cstdint>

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

// What the enumeration reports for one member index.
enum class HidMember : std::uint8_t {
  End,   // no member at this index: the search is over
  Skip,  // a member whose path could not be had: go on with the next
  Path,  // a member and its path
};

// Asks `member(index, path)` for index 0, 1, 2 ... and returns the path of
// the first member that matches, or nullptr when the members run out first.
template <class Unit, class Member>
const Unit *first_matching_path(Member &&member) {
  for (std::uint32_t index = 0;; ++index) {
    const Unit *path = nullptr;
    switch (member(index, path)) {
      case HidMember::End: return nullptr;
      case HidMember::Skip: break;
      case HidMember::Path:
        if (path != nullptr && hid_path_matches(path)) return path;
        break;
    }
  }
}

}  // namespace qvx::platform

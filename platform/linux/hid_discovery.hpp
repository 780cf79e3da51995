// Finding the supported HID device among the hidraw nodes. The sysfs class
// folder and the device folder are parameters, so that a prepared tree can
// stand in for the real ones.
#pragma once

#include <cstddef>

namespace qvx::platform {

inline constexpr const char *kHidrawClassDir = "/sys/class/hidraw";
inline constexpr const char *kHidrawDevDir = "/dev";

// Looks at every CLASS_DIR/hidrawN/device/uevent and writes DEV_DIR/hidrawN
// of the lowest N whose HID_ID names USB bus 0003, vendor 0x1867 and product
// 0x1459. A uevent file that does not parse is skipped. False when nothing
// matches or the path does not fit `cap` with its NUL.
bool hid_find_in(const char *class_dir, const char *dev_dir, char *path, std::size_t cap);

// Where hid_find looks. Only the tests point them elsewhere, at a prepared
// tree (tests/support/hid_roots.hpp).
struct HidRoots {
  const char *class_dir;
  const char *dev_dir;
};
extern HidRoots hid_roots;

}  // namespace qvx::platform

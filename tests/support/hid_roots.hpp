// Test hook: points the library's HID discovery at a prepared tree of
// hidraw class and device folders instead of /sys/class/hidraw and /dev.
#pragma once

namespace qvx::platform {

// Copies the roots, so that a caller's temporary text cannot dangle;
// nullptr puts back the default one. False, changing nothing, when a root
// is too long.
bool hid_set_roots(const char *class_dir, const char *dev_dir);

}  // namespace qvx::platform

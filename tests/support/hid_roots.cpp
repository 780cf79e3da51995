/*
 * Copies two directory names into static buffers and sets hid_roots from them, with null standing
 * for the default.
 */
#include "support/hid_roots.hpp"

#include <cstring>

#include "platform/linux/hid_discovery.hpp"

namespace qvx::platform {
namespace {

char g_class_dir[1024];
char g_dev_dir[1024];

}  // namespace

bool hid_set_roots(const char *class_dir, const char *dev_dir) {
  if (class_dir == nullptr) class_dir = kHidrawClassDir;
  if (dev_dir == nullptr) dev_dir = kHidrawDevDir;
  // Both lengths are checked before anything is copied, so a refusal leaves the roots unchanged.
  if (std::strlen(class_dir) >= sizeof g_class_dir || std::strlen(dev_dir) >= sizeof g_dev_dir) return false;
  std::strcpy(g_class_dir, class_dir);
  std::strcpy(g_dev_dir, dev_dir);
  hid_roots = {g_class_dir, g_dev_dir};
  return true;
}

}  // namespace qvx::platform

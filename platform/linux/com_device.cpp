/*
 * Formats a serial device path without opening it.
 */
#include "platform/posix/system.hpp"

#include <cstdio>

namespace qvx::platform {

bool com_device_path(std::uint16_t nport, char (&out)[kComDeviceSize]) {
  // Without this, 0 - 1 would wrap to 4294967295.
  if (nport == 0) return false;
  std::snprintf(out, kComDeviceSize, "/dev/ttyS%u", unsigned{nport} - 1u);
  return true;
}

}  // namespace qvx::platform

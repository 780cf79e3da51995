// Where a numbered port lives on a Linux host: COMn is /dev/ttyS(n-1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx::platform {

// "/dev/ttyS65534" and its terminating zero fit with room to spare.
inline constexpr std::size_t kComDeviceSize = 24;

// Writes the device path of port `nport` to `out`. False for port 0, which
// has no device (COM1 is the first port).
bool com_device_path(std::uint16_t nport, char (&out)[kComDeviceSize]);

}  // namespace qvx::platform

#pragma once

#include <cstdint>

namespace qvx::links {

// Finds the supported USB HID device, opens it and selects the USB link:
// 1 opened, 0 not found or not opened. A handle still held is closed first,
// once a device has been found.
std::uint16_t connect_usb();

}  // namespace qvx::links

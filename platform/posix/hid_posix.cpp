// Placeholder until the hidraw backend lands: no device is ever found.
#include "platform/platform.hpp"

namespace qvx::platform {

bool hid_find(char *, std::size_t) { return false; }
DevHandle hid_open(const char *) { return kNoHandle; }
void hid_write_report(DevHandle, const std::uint8_t *, std::size_t) {}
std::size_t hid_read_report(DevHandle, std::uint8_t *, std::size_t, std::uint32_t) { return 0; }

}  // namespace qvx::platform

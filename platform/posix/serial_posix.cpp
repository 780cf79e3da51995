// Placeholder until the serial backend lands: no port ever opens.
#include "platform/platform.hpp"

namespace qvx::platform {

DevHandle serial_open_port(std::uint16_t, const char *, std::uint32_t) { return kNoHandle; }
DevHandle serial_open_path(const char *, std::uint32_t) { return kNoHandle; }
std::size_t serial_read(DevHandle, std::uint8_t *, std::size_t) { return 0; }
void serial_write(DevHandle, const std::uint8_t *, std::size_t) {}

}  // namespace qvx::platform

#include "core/register_image.hpp"

#include <cstring>

#include "core/byte_order.hpp"

namespace qvx {

std::uint16_t MBRegsArea[kImageWords];

void store_register_bytes(std::uint16_t start, std::span<std::uint8_t> bytes) {
  const std::size_t pairs = bytes.size() / 2;
  register_bytes_to_host_words(bytes.data(), pairs * 2);
  std::memcpy(&MBRegsArea[start], bytes.data(), pairs * 2);
  if (bytes.size() % 2 != 0) {
    std::uint16_t &w = MBRegsArea[start + pairs];
    w = static_cast<std::uint16_t>((w & 0xFF00u) | bytes[pairs * 2]);
  }
}

void load_register_bytes(std::uint16_t start, std::uint16_t count, std::uint8_t *out) {
  std::memcpy(out, &MBRegsArea[start], std::size_t{count} * 2);
  host_words_to_register_bytes(out, std::size_t{count} * 2);
}

}  // namespace qvx

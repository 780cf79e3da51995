/*
 * Converts register data between high-byte-first wire order and the host-order image, mostly in
 * bulk through the byte-order helpers.
 */
#include "core/register_image.hpp"

#include <cstring>

#include "core/byte_order.hpp"
#include "platform/platform.hpp"

namespace qvx {

QVX_HOT void store_register_bytes(std::uint16_t *image, std::uint16_t start, std::span<const std::uint8_t> bytes) {
  const std::size_t pairs = bytes.size() / 2;
  // Straight into the image, four registers at a time: one pass, no call
  // into the C library.
  const std::uint8_t *in = bytes.data();
  auto *out = reinterpret_cast<std::uint8_t *>(&image[start]);
  std::size_t i = 0;
  // Five registers are 10 bytes: one pass here takes 8, the loop below the last 2.
  for (; i + 8 <= pairs * 2; i += 8) {
    std::uint64_t x;
    // memcpy, since in and out need not be 8-byte aligned.
    std::memcpy(&x, in + i, 8);
    x = register_bytes_to_host_words(x);
    std::memcpy(out + i, &x, 8);
  }
  for (; i < pairs * 2; i += 2) image[start + i / 2] = static_cast<std::uint16_t>(in[i] << 8 | in[i + 1]);
  if (bytes.size() % 2 != 0) {
    std::uint16_t &w = image[start + pairs];
    // Bytes 12 34 56 give pairs = 1, so 56 replaces only the low byte of word start + 1.
    w = static_cast<std::uint16_t>((w & 0xFF00u) | bytes[pairs * 2]);
  }
}

void load_register_bytes(const std::uint16_t *image, std::uint16_t start, std::uint16_t count, std::uint8_t *out) {
  std::memcpy(out, &image[start], std::size_t{count} * 2);
  // Converts the copy in place, so the image keeps host order.
  host_words_to_register_bytes(out, std::size_t{count} * 2);
}

}  // namespace qvx

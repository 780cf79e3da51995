#include "links/usb_report.hpp"

#include <algorithm>

#include "core/byte_order.hpp"

namespace qvx::links {
namespace {

constexpr std::uint8_t kOpRead = 0x12;
constexpr std::uint8_t kOpWrite = 0x0E;

// Bytes 0 to 10. The outer length counts the message bytes after byte 5, the
// inner length those after byte 9.
void put_header(Report out, std::size_t message_end, std::uint8_t op) {
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  out[1] = 0x01;
  out[2] = 0x10;
  out[3] = 0x01;
  out[4] = 0x01;
  out[5] = static_cast<std::uint8_t>(message_end - 5);
  out[6] = 0x01;
  out[7] = 0x00;
  out[8] = 0x46;
  out[9] = static_cast<std::uint8_t>(message_end - 9);
  out[10] = op;
}

void put_address(std::uint8_t *at, std::uint16_t reg) { put_be16(at, usb_device_address(reg)); }

}  // namespace

void build_usb_read_request(Report out, std::uint16_t first, std::uint16_t count) {
  const std::uint16_t c = std::min(count, kReadChunkRegs);
  put_header(out, 14u + 2u * c, kOpRead);
  out[14] = static_cast<std::uint8_t>(c);
  // Each register is listed with its own address, wrapping past 0xFFFF.
  for (std::uint16_t i = 0; i < c; ++i) put_address(&out[15 + 2 * i], static_cast<std::uint16_t>(first + i));
}

void build_usb_write_request(Report out, std::uint16_t first, std::span<const std::uint8_t> values) {
  const std::size_t c = std::min<std::size_t>(values.size() / 2, kWriteChunkRegs);
  put_header(out, 12u + 3u * c, kOpWrite);
  put_address(&out[11], first);
  for (std::size_t i = 0; i < c; ++i) {
    out[13 + 3 * i] = values[2 * i];
    out[14 + 3 * i] = values[2 * i + 1];
    // byte 15 + 3i stays 0
  }
}

std::size_t take_usb_read_reply(std::span<const std::uint8_t> reply, std::span<std::uint16_t> dest) {
  std::size_t stored = 0;
  // Register i lies at bytes 11 + 3i (high) and 12 + 3i (low).
  while (stored < dest.size() && 13 + 3 * stored <= reply.size()) {
    const std::size_t at = 11 + 3 * stored;
    dest[stored] = static_cast<std::uint16_t>(reply[at] << 8 | reply[at + 1]);
    ++stored;
  }
  return stored;
}

}  // namespace qvx::links

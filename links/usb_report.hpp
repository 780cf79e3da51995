// The report format of the supported USB HID device. Every report is 65
// bytes with the report ID at byte 0, so all offsets count from it. Pure
// functions over fixed buffers; the link moves the reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvx::links {

inline constexpr std::size_t kReportSize = 65;
inline constexpr std::uint16_t kReadChunkRegs = 18;   // 18 three-byte records end at byte 64
inline constexpr std::uint16_t kWriteChunkRegs = 2;

using Report = std::span<std::uint8_t, kReportSize>;

// The device addresses register r as (r + 40001) mod 65536.
constexpr std::uint16_t usb_device_address(std::uint16_t reg) {
  return static_cast<std::uint16_t>(reg + 40001u);
}

// Fills `out` with the read request for `count` (1 to 18) registers from
// `first`; every byte after the message is 0.
void build_usb_read_request(Report out, std::uint16_t first, std::uint16_t count);

// Fills `out` with the write request for the registers whose bytes are in
// `values` (0, 2 or 4 bytes, high byte first) from `first`. Every byte after
// the message is 0, whatever `out` held before.
void build_usb_write_request(Report out, std::uint16_t first, std::span<const std::uint8_t> values);

// Takes the records of a read reply of which `reply.size()` bytes arrived
// (counting the report ID) into `dest` (one word per register of the
// chunk). Only registers whose two bytes arrived are stored: a short reply
// never leaves zeros it did not send. Returns the number stored.
std::size_t take_usb_read_reply(std::span<const std::uint8_t> reply, std::span<std::uint16_t> dest);

}  // namespace qvx::links

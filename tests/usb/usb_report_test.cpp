// The request reports byte for byte, and how much of a read reply is taken.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "links/usb_report.hpp"

namespace qvx::links {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Worked {
  const char *name;
  bool read;
  std::uint16_t first;
  std::uint16_t count;  // read only
  Bytes values;         // write only
  Bytes message;        // bytes 0 to the end of the message; zeros follow to byte 64
};

// The longest read request: 15 header bytes and 18 addresses of two bytes make 51. Byte 5 counts
// what follows it (51 - 6 = 0x2D) and byte 9 likewise (51 - 10 = 0x29). The addresses run from
// 0x9C41 to 0x9C52, so the high byte stays the same.
Bytes read_0_to_17() {
  Bytes m = {0x00, 0x01, 0x10, 0x01, 0x01, 0x2D, 0x01, 0x00, 0x46, 0x29, 0x12, 0x00, 0x00, 0x00, 0x12};
  for (std::uint8_t lo = 0x41; lo <= 0x52; ++lo) {
    m.push_back(0x9C);
    m.push_back(lo);
  }
  return m;
}

void PrintTo(const Worked &w, std::ostream *os) { *os << w.name; }

class WorkedReports : public ::testing::TestWithParam<Worked> {};

// Built into a report full of stale bytes: nothing of it may survive.
TEST_P(WorkedReports, MatchTheDeviceFormat) {
  const Worked &w = GetParam();
  std::array<std::uint8_t, kReportSize> out;
  out.fill(0xEE);
  if (w.read) build_usb_read_request(Report(out), w.first, w.count);
  else build_usb_write_request(Report(out), w.first, w.values);
  Bytes want = w.message;
  // Padding to the full report makes the comparison cover the tail too, where a leftover 0xEE
  // would show.
  want.resize(kReportSize, 0x00);
  EXPECT_EQ(Bytes(out.begin(), out.end()), want);
}

// Register r has device address r + 40001 in 16 bits: 100 gives 0x9CA5, 25533 gives 0xFFFE, and
// 25535 wraps to 0. A read lists every address, while a write names the first one only and sends
// each register as high byte, low byte and a zero.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkedReports,
    ::testing::Values(
        Worked{"Read100And101", true, 100, 2, {},
               {0x00, 0x01, 0x10, 0x01, 0x01, 0x0D, 0x01, 0x00, 0x46, 0x09, 0x12, 0x00, 0x00, 0x00, 0x02, 0x9C, 0xA5,
                0x9C, 0xA6}},
        Worked{"Read0To17", true, 0, 18, {}, read_0_to_17()},
        Worked{"ReadAcrossTheWrap", true, 25533, 4, {},
               {0x00, 0x01, 0x10, 0x01, 0x01, 0x11, 0x01, 0x00, 0x46, 0x0D, 0x12, 0x00, 0x00, 0x00, 0x04, 0xFF, 0xFE,
                0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}},
        Worked{"Write1234ToRegister5", false, 5, 0, {0x12, 0x34},
               {0x00, 0x01, 0x10, 0x01, 0x01, 0x0A, 0x01, 0x00, 0x46, 0x06, 0x0E, 0x9C, 0x46, 0x12, 0x34, 0x00}},
        Worked{"WriteRegisters10And11", false, 10, 0, {0x01, 0x02, 0x03, 0x04},
               {0x00, 0x01, 0x10, 0x01, 0x01, 0x0D, 0x01, 0x00, 0x46, 0x09, 0x0E, 0x9C, 0x4B, 0x01, 0x02, 0x00, 0x03,
                0x04, 0x00}},
        Worked{"WriteOfNoRegister", false, 7, 0, {},
               {0x00, 0x01, 0x10, 0x01, 0x01, 0x07, 0x01, 0x00, 0x46, 0x03, 0x0E, 0x9C, 0x48}},
        Worked{"WriteAtTheWrap", false, 25535, 0, {0xAB, 0xCD},
               {0x00, 0x01, 0x10, 0x01, 0x01, 0x0A, 0x01, 0x00, 0x46, 0x06, 0x0E, 0x00, 0x00, 0xAB, 0xCD, 0x00}}),
    [](const auto &info) { return std::string(info.param.name); });

// A reply of `delivered` bytes (counting the report ID) for a chunk of 4:
// register i needs bytes 11 + 3i and 12 + 3i.
TEST(UsbReadReply, StoresOnlyTheRegistersWhoseBytesArrived) {
  std::array<std::uint8_t, kReportSize> reply{};
  // Each record has its own high and low byte, so a word taken from the wrong record or offset
  // differs. The last record ends at 13 + 3 * 17 = 64, the final byte of the report.
  for (int i = 0; i < 18; ++i) {
    reply[11 + 3 * i] = static_cast<std::uint8_t>(0x10 + i);
    reply[12 + 3 * i] = static_cast<std::uint8_t>(0x80 + i);
    reply[13 + 3 * i] = 0x5A;
  }
  struct Case {
    std::size_t delivered;
    std::size_t stored;
  };
  // With 12 bytes register 0 has only its high byte; the 13th completes it. 22 bytes complete
  // register 3 (11 + 9 and 12 + 9) without its filler byte. A whole report holds 18 records, but
  // the destination limits it to 4.
  for (const Case k : {Case{0, 0}, Case{11, 0}, Case{12, 0}, Case{13, 1}, Case{15, 1}, Case{16, 2}, Case{22, 4},
                       Case{65, 4}}) {
    // The fifth word lies beyond the span handed over and must keep its 0xBEEF.
    std::array<std::uint16_t, 5> dest;
    dest.fill(0xBEEF);
    EXPECT_EQ(take_usb_read_reply(std::span<const std::uint8_t>(reply.data(), k.delivered),
                                  std::span<std::uint16_t>(dest.data(), 4)),
              k.stored)
        << k.delivered;
    for (std::size_t i = 0; i < dest.size(); ++i) {
      const std::uint16_t want = i < k.stored ? static_cast<std::uint16_t>((0x10 + i) << 8 | (0x80 + i)) : 0xBEEF;
      EXPECT_EQ(dest[i], want) << "delivered " << k.delivered << ", word " << i;
    }
  }
}

// Register 17 is the last that fits: its bytes are at 11 + 51 = 62 and 63, and the filler takes
// 64. A limit one record too tight would store 17 and leave dest[17] at 0.
TEST(UsbReadReply, AFullChunkEndsAtTheLastByte) {
  std::array<std::uint8_t, kReportSize> reply{};
  reply[62] = 0x12;
  reply[63] = 0x34;
  reply[64] = 0x5A;
  std::array<std::uint16_t, 18> dest{};
  EXPECT_EQ(take_usb_read_reply(reply, dest), 18u);
  EXPECT_EQ(dest[17], 0x1234);
}

}  // namespace
}  // namespace qvx::links

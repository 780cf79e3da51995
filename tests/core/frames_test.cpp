// CRC, envelopes and the byte reversal: byte-exact against known frames.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/byte_order.hpp"
#include "core/crc.hpp"
#include "core/mbap_frame.hpp"
#include "core/pdu.hpp"
#include "core/master_state.hpp"
#include "core/register_image.hpp"
#include "core/rtu_frame.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes rtu(std::uint8_t unit, const Bytes &pdu) {
  Bytes out(pdu.size() + 3);
  EXPECT_EQ(qvx::build_rtu_request(out, unit, pdu), out.size());
  return out;
}

Bytes tcp(std::uint8_t unit, const Bytes &pdu) {
  Bytes out(pdu.size() + 7);
  EXPECT_EQ(qvx::build_tcp_request(out, unit, pdu), out.size());
  return out;
}

Bytes read_pdu(std::uint8_t fc, std::uint16_t start, std::uint16_t count) {
  Bytes p(qvx::kReadPduSize);
  qvx::build_read_pdu(p.data(), fc, start, count);
  return p;
}

Bytes write_pdu(std::uint16_t numreg, const Bytes &values, std::uint16_t regscnt, bool multiple = false) {
  Bytes p(6 + values.size());
  p.resize(qvx::build_write_pdu(p.data(), numreg, values.data(), regscnt, multiple));
  return p;
}

TEST(Frames, RequestsAreByteExact) {
  struct Case {
    const char *what;
    Bytes got, want;
  } cases[] = {
      {"rtu read 2 from 0", rtu(1, read_pdu(3, 0, 2)), {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B}},
      {"rtu read 10 from 0", rtu(1, read_pdu(3, 0, 10)), {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}},
      {"rtu read 2 from 100", rtu(1, read_pdu(3, 100, 2)), {0x01, 0x03, 0x00, 0x64, 0x00, 0x02, 0x85, 0xD4}},
      {"tcp read 2 from 0", tcp(1, read_pdu(3, 0, 2)),
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x02}},
      {"rtu fc6", rtu(1, write_pdu(1, {0x00, 0x03}, 1)), {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B}},
      {"rtu fc6 from count 0", rtu(1, write_pdu(1, {0x00, 0x03}, 0)),
       {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B}},
      {"tcp fc6", tcp(1, write_pdu(1, {0x00, 0x03}, 1)),
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01, 0x06, 0x00, 0x01, 0x00, 0x03}},
      {"rtu fc16", rtu(1, write_pdu(1, {0x00, 0x0A, 0x01, 0x02}, 2)),
       {0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02, 0x92, 0x30}},
      {"tcp fc16", tcp(1, write_pdu(1, {0x00, 0x0A, 0x01, 0x02}, 2)),
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x0B, 0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02}},
      // One register as "write multiple registers": a count of 1, two bytes.
      {"rtu fc16 of one", rtu(1, write_pdu(1, {0x00, 0x03}, 1, true)),
       {0x01, 0x10, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x03, 0xE7, 0x80}},
      {"rtu fc16 of one from count 0", rtu(1, write_pdu(1, {0x00, 0x03}, 0, true)),
       {0x01, 0x10, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x03, 0xE7, 0x80}},
      {"tcp fc16 of one", tcp(1, write_pdu(1, {0x00, 0x03}, 1, true)),
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x01, 0x10, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x03}},
      {"tcp fc16 of two, multiple or not", tcp(1, write_pdu(1, {0x00, 0x0A, 0x01, 0x02}, 2, true)),
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x0B, 0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02}},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(Frames, EnvelopesRefuseWhatTheyCannotHold) {
  std::array<std::uint8_t, 8> small{};
  const Bytes pdu(6, 0xAA);
  EXPECT_EQ(qvx::build_rtu_request(small, 1, pdu), 0u);
  // The TCP length field is written as one byte: unit + PDU must stay <= 255.
  std::array<std::uint8_t, 300> big{};
  EXPECT_EQ(qvx::build_tcp_request(big, 1, Bytes(254, 0)), 261u);
  EXPECT_EQ(big[5], 255);
  EXPECT_EQ(qvx::build_tcp_request(big, 1, Bytes(255, 0)), 0u);
}

// How long an RTU reply is, from its own first bytes: unit, function code,
// then a byte count or a length fixed by the function.
TEST(Frames, RtuReplyLengthFromItsOwnBytes) {
  struct Case {
    Bytes head;
    std::size_t length;
  } cases[] = {
      {{}, 2},
      {{0x01}, 2},
      {{0x01, 0x83}, 5},              // any exception reply
      {{0x01, 0x90, 0x02}, 5},
      {{0x01, 0x03}, 3},              // the byte count is still to come
      {{0x01, 0x03, 0x14}, 25},       // 20 register bytes
      {{0x01, 0x04, 0x00}, 5},
      {{0x01, 0x17, 0x04, 0xAA}, 9},  // read/write multiple registers carries a byte count too
      {{0x01, 0x06}, 8},
      {{0x01, 0x10, 0x00}, 8},
      {{0x01, 0x16}, 10},             // mask write
      {{0x01, 0x05}, 8},              // write single coil
      {{0x01, 0x0F, 0x00}, 8},        // write multiple coils
      {{0x01, 0x01, 0xFA}, 255},      // 2000 coils
      {{0x01, 0x2B}, 3},              // device identification: the MEI type is still to come
      {{0x01, 0x2B, 0x0D}, 99},       // another MEI type says nothing of its length: the caller's guess
      {{0x01, 0x2B, 0x0E, 0x01}, 8},  // up to the object count
      {{0x01, 0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x00}, 10},  // no object: the CRC follows
      {{0x01, 0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x02}, 10},  // the first object's id and length
      {{0x01, 0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x03}, 15},  // its value, then the next id and length
      {{0x01, 0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x03, 'a', 'b', 'c', 0x01, 0x01}, 18},
      {{0x01, 0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00}, 14},  // two empty values
      {{0x01, 0x41}, 99},             // a function whose frame does not tell: the caller's guess
  };
  for (const Case &c : cases) EXPECT_EQ(qvx::rtu_frame_length(c.head, 99), c.length) << c.head.size();
}

TEST(Frames, TcpRequestCarriesItsTransactionId) {
  Bytes out(12);
  EXPECT_EQ(qvx::build_tcp_request(out, 1, read_pdu(3, 0, 2), 0xBEEF), 12u);
  EXPECT_EQ(out, (Bytes{0xBE, 0xEF, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x02}));
}

TEST(Crc, CheckDataAcceptsOnlyTheExactFrame) {
  const Bytes frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
  EXPECT_EQ(qvx::CheckData(frame.data(), 8), 1);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    Bytes bad = frame;
    bad[i] ^= 0x01;
    EXPECT_EQ(qvx::CheckData(bad.data(), 8), 0) << "byte " << i;
  }
  Bytes swapped = frame;
  std::swap(swapped[6], swapped[7]);
  EXPECT_EQ(qvx::CheckData(swapped.data(), 8), 0);
  EXPECT_EQ(qvx::CalculateModbusCRC(frame.data(), 0), 0xFFFF);
  EXPECT_EQ(qvx::CalculateModbusCRC(frame.data(), -3), 0xFFFF);
  EXPECT_EQ(qvx::CheckData(frame.data(), 1), 0);
}

TEST(Crc, MatchesTheCatalogueCheckValue) {
  // CRC-16/MODBUS of "123456789" is 0x4B37.
  const char *s = "123456789";
  EXPECT_EQ(qvx::CalculateModbusCRC(reinterpret_cast<const std::uint8_t *>(s), 9), 0x4B37);
}

TEST(OverWind, ReversesWholeGroupsOnly) {
  struct Case {
    Bytes in;
    std::int32_t len, step;
    Bytes want;
  } cases[] = {
      {{0x11, 0x22, 0x33, 0x44}, 4, 2, {0x22, 0x11, 0x44, 0x33}},
      {{0x11, 0x22, 0x33, 0x44, 0x55}, 5, 2, {0x22, 0x11, 0x44, 0x33, 0x55}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, 8, 4, {4, 3, 2, 1, 8, 7, 6, 5}},
      {{0x11}, 1, 2, {0x11}},
      {{1, 2, 3, 4, 5, 6}, 6, 3, {3, 2, 1, 6, 5, 4}},  // middle byte stays
      {{1, 2, 3}, 3, 1, {1, 2, 3}},
      {{1, 2, 3}, 3, 0, {1, 2, 3}},  // a step below 1 must not hang
  };
  for (auto c : cases) {
    qvx::OverWind(c.in.data(), c.len, c.step);
    EXPECT_EQ(c.in, c.want) << "len " << c.len << " step " << c.step;
  }
}

// Whatever the host's byte order, register bytes are high byte first.
TEST(RegisterBytes, HighByteFirstBothWays) {
  qvx::MBRegsArea[10] = 0x1234;
  qvx::MBRegsArea[11] = 0xABCD;
  std::uint8_t out[4];
  qvx::load_register_bytes(qvx::MBRegsArea, 10, 2, out);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x12, 0x34, 0xAB, 0xCD}));

  Bytes in{0x01, 0x02, 0x03, 0x04, 0x05};
  qvx::MBRegsArea[22] = 0xEE00;
  qvx::store_register_bytes(qvx::MBRegsArea, 20, in);
  EXPECT_EQ(qvx::MBRegsArea[20], 0x0102);
  EXPECT_EQ(qvx::MBRegsArea[21], 0x0304);
  // A lone trailing byte lands in the low-order byte; the high byte stays.
  EXPECT_EQ(qvx::MBRegsArea[22], 0xEE05);
}

}  // namespace

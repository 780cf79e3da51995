// Word order of 32- and 64-bit values in consecutive registers.
#include <gtest/gtest.h>

#include "core/byte_order.hpp"

namespace {

TEST(WordOrder, ThirtyTwoBit) {
  std::uint16_t w[2];
  qvx::split32(0x12345678u, 1, w);
  EXPECT_EQ(w[0], 0x1234);
  EXPECT_EQ(w[1], 0x5678);
  qvx::split32(0x12345678u, 0, w);
  EXPECT_EQ(w[0], 0x5678);
  EXPECT_EQ(w[1], 0x1234);
  for (std::uint16_t trans : {0, 1, 2, 0xFFFF}) {
    qvx::split32(0xDEADBEEFu, trans, w);
    EXPECT_EQ(qvx::join32(w, trans), 0xDEADBEEFu) << trans;
  }
}

TEST(WordOrder, SixtyFourBitHalvesLowFirst) {
  // Words from most to least significant: 0123 4567 89AB CDEF.
  const std::uint64_t v = 0x0123456789ABCDEFull;
  std::uint16_t w[4];
  qvx::split64(v, 1, w);  // w1 w0 w3 w2
  EXPECT_EQ(w[0], 0x89AB);
  EXPECT_EQ(w[1], 0xCDEF);
  EXPECT_EQ(w[2], 0x0123);
  EXPECT_EQ(w[3], 0x4567);
  qvx::split64(v, 0, w);  // w0 w1 w2 w3
  EXPECT_EQ(w[0], 0xCDEF);
  EXPECT_EQ(w[1], 0x89AB);
  EXPECT_EQ(w[2], 0x4567);
  EXPECT_EQ(w[3], 0x0123);
  for (std::uint16_t trans : {0, 1, 7}) {
    qvx::split64(v, trans, w);
    EXPECT_EQ(qvx::join64(w, trans), v) << trans;
  }
}

}  // namespace

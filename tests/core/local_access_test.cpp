// The getters and setters of the public class on the register image.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "core/register_image.hpp"
#include "quorvex/quorvex.hpp"
#include "support/fresh_state.hpp"

namespace {

using QuorvexNET::Quorvex;

// The registers and the word order belong to the whole process, not to q. Each test therefore
// relies on the FreshState base, not on the new object, to start from zeroed registers and word
// order 1.
class LocalAccess : public qvx::test::FreshState {
 protected:
  Quorvex q;
};

TEST_F(LocalAccess, EverythingIsZeroBeforeAnySet) {
  EXPECT_EQ(q.GetReg(0), 0);
  EXPECT_EQ(q.GetReg(65534), 0);
  EXPECT_EQ(q.GetULong(100), 0u);
  EXPECT_EQ(q.GetFloat(100), 0.0f);
  EXPECT_EQ(q.GetDouble(100), 0.0);
  EXPECT_EQ(q.GetBit(5, 3), 0);
}

TEST_F(LocalAccess, ThirtyTwoBitValuesInBothWordOrders) {
  q.SetULong(10, 0x12345678u);
  EXPECT_EQ(q.GetReg(10), 0x1234);
  EXPECT_EQ(q.GetReg(11), 0x5678);
  // Changing the order moves nothing in the image. Registers 10 and 11 still hold 0x1234 and
  // 0x5678; only their reading changes, with register 11 now supplying the high word.
  q.TransTwoRegs(0);
  EXPECT_EQ(q.GetULong(10), 0x56781234u);

  // 1.0f is 0x3F800000, so with the low word first its zero half lands in register 20.
  q.SetFloat(20, 1.0f);
  EXPECT_EQ(q.GetReg(20), 0x0000);
  EXPECT_EQ(q.GetReg(21), 0x3F80);
  q.TransTwoRegs(1);
  q.SetFloat(20, 1.0f);
  EXPECT_EQ(q.GetReg(20), 0x3F80);
  EXPECT_EQ(q.GetReg(21), 0x0000);
  // Any nonzero value is the high-word-first order.
  q.TransTwoRegs(2);
  EXPECT_EQ(q.GetFloat(20), 1.0f);
}

TEST_F(LocalAccess, DoublesLieAsTheirTwoHalvesLowHalfFirst) {
  const double d = std::bit_cast<double>(0x0123456789ABCDEFull);
  // Order 1 applies within each 32-bit half, while the halves themselves go low first: 0x89ABCDEF
  // fills registers 30 and 31, then 0x01234567 fills 32 and 33.
  q.SetDouble(30, d);
  EXPECT_EQ(q.GetReg(30), 0x89AB);
  EXPECT_EQ(q.GetReg(31), 0xCDEF);
  EXPECT_EQ(q.GetReg(32), 0x0123);
  EXPECT_EQ(q.GetReg(33), 0x4567);
  q.TransTwoRegs(0);
  q.SetDouble(30, d);
  EXPECT_EQ(q.GetReg(30), 0xCDEF);
  EXPECT_EQ(q.GetReg(31), 0x89AB);
  EXPECT_EQ(q.GetReg(32), 0x4567);
  EXPECT_EQ(q.GetReg(33), 0x0123);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(q.GetDouble(30)), 0x0123456789ABCDEFull);
}

TEST_F(LocalAccess, BitPatternsPassUnchanged) {
  const float nan = std::bit_cast<float>(0x7FC01234u);
  // A NaN never compares equal to itself, so the check is on the bits, and the payload 0x1234
  // would show any change.
  q.SetFloat(40, nan);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(q.GetFloat(40)), 0x7FC01234u);
  q.SetDouble(42, -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isinf(q.GetDouble(42)));
}

TEST_F(LocalAccess, Bits) {
  q.SetReg(1, 0x8000);
  EXPECT_EQ(q.GetBit(1, 15), 1);
  EXPECT_EQ(q.GetBit(1, 14), 0);
  struct Case {
    std::uint8_t numbit, bval;
    std::uint16_t before, after;
  } cases[] = {
      {0, 1, 0x0000, 0x0001}, {3, 7, 0x0000, 0x0008},  // any nonzero bval sets
      {15, 0, 0xFFFF, 0x7FFF}, {16, 1, 0x1234, 0x1234},  // outside the word: nothing
      {31, 1, 0x1234, 0x1234}, {32, 1, 0x1234, 0x1234}, {255, 0, 0xFFFF, 0xFFFF},
  };
  // Bit numbers from 16 up must be rejected before shifting. If 32 wrapped round to bit 0, 0x1234
  // would become 0x1235.
  for (const auto &c : cases) {
    q.SetReg(2, c.before);
    q.SetBit(2, c.numbit, c.bval);
    EXPECT_EQ(q.GetReg(2), c.after) << int(c.numbit);
    EXPECT_EQ(q.GetBit(2, c.numbit), c.numbit < 16 ? (c.after >> c.numbit) & 1 : 0);
  }
}

TEST_F(LocalAccess, MaskedWords) {
  q.SetReg(3, 0xABCD);
  // Bits outside the mask stay: 0xABCD keeps 0xAB0D, the new value gives 0x0030, and together they
  // make 0xAB3D. The getter leaves the masked bits in place, without shifting them down.
  q.SetMaskReg(3, 0x00F0, 0x1234);
  EXPECT_EQ(q.GetReg(3), 0xAB3D);
  EXPECT_EQ(q.GetMaskReg(3, 0x00F0), 0x0030);
}

// Nothing outside the 65,535-word image is read or written (the sanitizer
// build catches a stray access): a getter returns 0, a setter does nothing.
TEST_F(LocalAccess, AccessPastTheImageIsRefused) {
  q.SetReg(65534, 0x1111);
  q.SetReg(65535, 0x2222);
  EXPECT_EQ(q.GetReg(65535), 0);
  EXPECT_EQ(q.GetReg(65534), 0x1111);
  // The second word would fall on 65535, so the whole write is refused and 65534 keeps 0x1111.
  q.SetULong(65534, 0xFFFFFFFFu);
  EXPECT_EQ(q.GetReg(65534), 0x1111);
  EXPECT_EQ(q.GetULong(65534), 0u);
  q.SetULong(65533, 0xAAAABBBBu);
  EXPECT_EQ(q.GetULong(65533), 0xAAAABBBBu);
  // Four words from 65532 would reach 65535. The refusal leaves 0xBBBB, the low word of the
  // previous value, in 65534; 65531 is the last start that fits.
  q.SetDouble(65532, 1.0);
  EXPECT_EQ(q.GetDouble(65532), 0.0);
  EXPECT_EQ(q.GetReg(65534), 0xBBBB);
  q.SetDouble(65531, 2.0);
  EXPECT_EQ(q.GetDouble(65531), 2.0);
  q.SetBit(65535, 0, 1);
  q.SetMaskReg(65535, 0xFFFF, 0xFFFF);
  EXPECT_EQ(q.GetBit(65535, 0), 0);
  EXPECT_EQ(q.GetMaskReg(65535, 0xFFFF), 0);
  q.SetFloat(65534, 1.0f);
  EXPECT_EQ(q.GetFloat(65534), 0.0f);
}

}  // namespace

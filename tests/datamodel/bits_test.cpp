// The bit image through the public class: reads of odd counts at odd and
// even starts and at the end of the image, the packing of coil writes, the
// local accessors, and the arguments that are refused before anything is sent.
#include <functional>

#include "core/master_state.hpp"
#include "rig.hpp"

namespace qvx::test {
namespace {

using Q = QuorvexNET::Quorvex;
using DataModelBits = OnEachWire;

// Every image bit in [from, to) of coils (or inputs) as a string of 0 and 1.
std::string image_bits(Q &q, bool coils, std::uint32_t from, std::uint32_t to) {
  std::string s;
  for (std::uint32_t n = from; n < to; ++n)
    s += (coils ? q.GetCoil(static_cast<std::uint16_t>(n)) : q.GetInput(static_cast<std::uint16_t>(n))) ? '1' : '0';
  return s;
}
std::string device_bits(bool coils, std::uint32_t from, std::uint32_t to) {
  std::string s;
  for (std::uint32_t n = from; n < to; ++n) s += (coils ? device_coil(n) : device_input(n)) ? '1' : '0';
  return s;
}

TEST_P(DataModelBits, ReadsStoreExactlyTheBitsAskedFor) {
  start();
  struct Span {
    std::uint16_t start, count;
  } spans[] = {{3, 1}, {3, 7}, {3, 8}, {3, 9}, {16, 8}, {16, 9}, {5, 2000}, {65534, 1}, {65528, 7}, {63535, 2000}};
  for (bool coils : {true, false}) {
    for (const Span &s : spans) {
      SCOPED_TRACE(testing::Message() << (coils ? "coils " : "inputs ") << s.start << " + " << s.count);
      const std::uint32_t end = std::uint32_t{s.start} + s.count;
      // Neighbours on both sides, set to the opposite of what a stray store
      // of padding bits (0) or of the device's next bits would leave.
      const std::uint32_t lo = s.start >= 9 ? s.start - 9u : 0u, hi = std::min<std::uint32_t>(end + 9, 65535);
      for (std::uint8_t fill : {1, 0}) {
        if (coils) {
          for (std::uint32_t n = lo; n < hi; ++n) q.SetCoil(static_cast<std::uint16_t>(n), fill);
        } else {
          // Inputs have no setter: read the neighbours in from the device and
          // check they stay as read.
          const auto lo16 = static_cast<std::uint16_t>(lo), end16 = static_cast<std::uint16_t>(end);
          if (s.start > lo) {
            ASSERT_EQ(read_inputs(1, lo16, static_cast<std::uint16_t>(s.start - lo)), 2);
          }
          if (hi > end) {
            ASSERT_EQ(read_inputs(1, end16, static_cast<std::uint16_t>(hi - end)), 2);
          }
        }
        const std::string before_lo = image_bits(q, coils, lo, s.start), before_hi = image_bits(q, coils, end, hi);
        ASSERT_EQ(coils ? read_coils(1, s.start, s.count) : read_inputs(1, s.start, s.count), 2);
        EXPECT_EQ(image_bits(q, coils, s.start, end), device_bits(coils, s.start, end));
        EXPECT_EQ(image_bits(q, coils, lo, s.start), before_lo);
        EXPECT_EQ(image_bits(q, coils, end, hi), before_hi);
      }
    }
  }
}

// The request carries the caller's bits, LSB first, with the unused ones 0.
TEST_P(DataModelBits, CoilWritesPackTheCallersBitsAsOnTheWire) {
  start();
  for (std::uint16_t count : {1, 7, 8, 9, 1968}) {
    SCOPED_TRACE(count);
    std::vector<std::uint8_t> bits((count + 7) / 8);
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 37));
    const std::vector<std::uint8_t> callers = bits;
    ASSERT_EQ(q.WriteCoils(1, 100, count, bits.data()), 2);
    EXPECT_EQ(bits, callers);  // the caller's bytes are not changed
    const Bytes pdu = rig->requests().back();
    ASSERT_EQ(pdu.size(), 6 + bits.size());
    EXPECT_EQ(Bytes(pdu.begin(), pdu.begin() + 6),
              cat(cat({15}, be({100, count})), {static_cast<std::uint8_t>(bits.size())}));
    for (std::uint32_t i = 0; i < bits.size() * 8u; ++i) {
      const bool sent = (pdu[6 + i / 8] >> (i % 8)) & 1;
      const bool want = i < count && ((bits[i / 8] >> (i % 8)) & 1);
      ASSERT_EQ(sent, want) << "bit " << i;
    }
  }
  // None of the writes touched the image.
  EXPECT_EQ(image_bits(q, true, 90, 2100), std::string(2010, '0'));
}

TEST_P(DataModelBits, ArgumentsOutsideTheProtocolSendNothing) {
  start();
  const std::uint8_t bits[250] = {};
  const std::uint16_t regs[121] = {};
  char id[64];
  struct Refusal {
    const char *what;
    std::function<std::uint16_t()> call;
    std::uint16_t result;
  } refusals[] = {
      {"no coils", [&] { return q.RefreshCoils(1, 0, 0); }, 1},
      {"2001 coils", [&] { return q.RefreshCoils(1, 0, 2001); }, 1},
      {"coils past the image", [&] { return q.RefreshCoils(1, 65535, 1); }, 1},
      {"inputs past the image", [&] { return q.RefreshInputs(1, 64000, 1536); }, 1},
      {"write no coils", [&] { return q.WriteCoils(1, 0, 0, bits); }, 0},
      {"write 1969 coils", [&] { return q.WriteCoils(1, 0, 1969, bits); }, 0},
      {"write coils without bits", [&] { return q.WriteCoils(1, 0, 8, nullptr); }, 0},
      {"write coils past the last address", [&] { return q.WriteCoils(1, 65535, 2, bits); }, 0},
      {"read/write: no read", [&] { return q.ReadWriteRegs(1, 0, 0, 0, 1, regs); }, 0},
      {"read/write: 126 read", [&] { return q.ReadWriteRegs(1, 0, 126, 0, 1, regs); }, 0},
      {"read/write: no write", [&] { return q.ReadWriteRegs(1, 0, 1, 0, 0, regs); }, 0},
      {"read/write: 122 written", [&] { return q.ReadWriteRegs(1, 0, 1, 0, 122, regs); }, 0},
      {"read/write: no values", [&] { return q.ReadWriteRegs(1, 0, 1, 0, 1, nullptr); }, 0},
      {"read/write: read past the image", [&] { return q.ReadWriteRegs(1, 65534, 2, 0, 1, regs); }, 0},
      {"device id without a buffer", [&] { return q.ReadDeviceId(1, nullptr, 64); }, 0},
      {"device id into no room", [&] { return q.ReadDeviceId(1, id, 0); }, 0},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(), r.result);
    EXPECT_EQ(master.CoilRead.state + master.InputRead.state, 0);
  }
  EXPECT_TRUE(rig->frames().empty());
  // The link is fine: the largest requests the protocol allows go out.
  EXPECT_EQ(read_coils(1, 0, 2000), 2);
  EXPECT_EQ(q.WriteCoils(1, 0, 1968, bits), 2);
  EXPECT_EQ(q.ReadWriteRegs(1, 0, 125, 0, 121, regs), 2);
}

// The collecting call takes only the reply to what its sending call asked
// for; with other arguments it gives up, and the next call sends afresh.
TEST_P(DataModelBits, ACollectingCallWithOtherArgumentsStartsOver) {
  start();
  ASSERT_EQ(q.RefreshCoils(1, 0, 16), 0);
  EXPECT_EQ(q.RefreshCoils(1, 100, 16), 1);
  EXPECT_EQ(image_bits(q, true, 0, 116), std::string(116, '0'));
  EXPECT_EQ(read_coils(1, 100, 16), 2);
  EXPECT_EQ(image_bits(q, true, 100, 116), device_bits(true, 100, 116));
  EXPECT_EQ(image_bits(q, true, 0, 16), std::string(16, '0'));
}

TEST(DataModelBitImage, AccessorsStopAtTheEndOfTheImage) {
  Q q;
  internal::reset_master_state();
  for (std::uint16_t n : {0, 1, 7, 8, 65533, 65534}) {
    q.SetCoil(n, 5);
    EXPECT_EQ(q.GetCoil(n), 1) << n;
    EXPECT_EQ(q.GetInput(n), 0) << n;  // a table of its own
    q.SetCoil(n, 0);
    EXPECT_EQ(q.GetCoil(n), 0) << n;
  }
  q.SetCoil(65535, 1);
  EXPECT_EQ(q.GetCoil(65535), 0);
  EXPECT_EQ(q.GetInput(65535), 0);
  for (std::uint32_t n = 0; n < 65535; ++n) ASSERT_EQ(q.GetCoil(static_cast<std::uint16_t>(n)), 0) << n;
  internal::reset_master_state();
}

QVX_ON_EACH_WIRE(DataModelBits);

}  // namespace
}  // namespace qvx::test

// Typed values as the register bytes they travel as, through the setters and
// getters and the image's byte conversion together. The expected bytes do not
// depend on the host's byte order; the big-endian CI stage runs this too.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/master_state.hpp"
#include "core/register_image.hpp"
#include "quorvex/quorvex.hpp"
#include "support/fresh_state.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using QuorvexNET::Quorvex;

class TypedBytes : public qvx::test::FreshState {
 protected:
  Quorvex q;
};

// Every byte of every value differs, so a swapped byte or word shows.
TEST_F(TypedBytes, ValuesLieHighByteFirstInTheConfiguredWordOrder) {
  constexpr std::uint16_t kAt = 100;
  const float f = std::bit_cast<float>(0x40490FDBu);
  const double d = std::bit_cast<double>(0x0123456789ABCDEFull);
  struct Case {
    const char *name;
    std::uint16_t trans;
    std::function<void(Quorvex &)> set;
    std::function<bool(Quorvex &)> got_back;
    Bytes bytes;
  };
  const Case cases[] = {
      {"Reg", 1, [](auto &q) { q.SetReg(kAt, 0xA1B2); }, [](auto &q) { return q.GetReg(kAt) == 0xA1B2; },
       {0xA1, 0xB2}},
      {"ULong high first", 1, [](auto &q) { q.SetULong(kAt, 0x12345678u); },
       [](auto &q) { return q.GetULong(kAt) == 0x12345678u; }, {0x12, 0x34, 0x56, 0x78}},
      {"ULong low first", 0, [](auto &q) { q.SetULong(kAt, 0x12345678u); },
       [](auto &q) { return q.GetULong(kAt) == 0x12345678u; }, {0x56, 0x78, 0x12, 0x34}},
      {"Float high first", 1, [&](auto &q) { q.SetFloat(kAt, f); },
       [&](auto &q) { return std::bit_cast<std::uint32_t>(q.GetFloat(kAt)) == 0x40490FDBu; },
       {0x40, 0x49, 0x0F, 0xDB}},
      {"Float low first", 0, [&](auto &q) { q.SetFloat(kAt, f); },
       [&](auto &q) { return std::bit_cast<std::uint32_t>(q.GetFloat(kAt)) == 0x40490FDBu; },
       {0x0F, 0xDB, 0x40, 0x49}},
      {"Double w1 w0 w3 w2", 1, [&](auto &q) { q.SetDouble(kAt, d); },
       [&](auto &q) { return std::bit_cast<std::uint64_t>(q.GetDouble(kAt)) == 0x0123456789ABCDEFull; },
       {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}},
      {"Double w0 w1 w2 w3", 0, [&](auto &q) { q.SetDouble(kAt, d); },
       [&](auto &q) { return std::bit_cast<std::uint64_t>(q.GetDouble(kAt)) == 0x0123456789ABCDEFull; },
       {0xCD, 0xEF, 0x89, 0xAB, 0x45, 0x67, 0x01, 0x23}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    q.TransTwoRegs(k.trans);
    const auto words = static_cast<std::uint16_t>(k.bytes.size() / 2);

    // Setter, then the bytes a write of those image words sends.
    k.set(q);
    Bytes out(k.bytes.size());
    qvx::load_register_bytes(qvx::MBRegsArea, kAt, words, out.data());
    EXPECT_EQ(out, k.bytes);

    // The same bytes arriving in a reply, then the getter.
    for (std::uint16_t i = 0; i < words; ++i) q.SetReg(static_cast<std::uint16_t>(kAt + i), 0);
    qvx::store_register_bytes(qvx::MBRegsArea, kAt, k.bytes);
    EXPECT_TRUE(k.got_back(q));
  }
}

}  // namespace

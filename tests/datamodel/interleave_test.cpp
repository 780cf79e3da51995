// The three reads side by side. On TCP their replies are told apart: any
// order of sending and collecting stores each where it belongs, also with
// writes and exchanges in between. On the serial line, where nothing tells
// replies apart, a read is held back while another read's reply is due,
// and a write in between may cost the read its reply but never stores
// another request's data.
#include "core/master_state.hpp"
#include "rig.hpp"

namespace qvx::test {
namespace {

using Q = QuorvexNET::Quorvex;

class DataModelSideBySide : public DeviceTest {
 protected:
  // True when the image getter gives `want(n)` for every n in [start, start + count).
  template <class Get, class Want>
  bool image_is(Get get, Want want, std::uint16_t start, std::uint16_t count) {
    for (std::uint32_t n = start; n < std::uint32_t{start} + count; ++n)
      if (get(static_cast<std::uint16_t>(n)) != want(n)) return false;
    return true;
  }
  bool regs_as_device(std::uint16_t start, std::uint16_t count) {
    return image_is([this](std::uint16_t n) { return q.GetReg(n); }, device_reg, start, count);
  }
  bool coils_as_device(std::uint16_t start, std::uint16_t count) {
    return image_is([this](std::uint16_t n) { return q.GetCoil(n) == 1; }, device_coil, start, count);
  }
  bool inputs_as_device(std::uint16_t start, std::uint16_t count) {
    return image_is([this](std::uint16_t n) { return q.GetInput(n) == 1; }, device_input, start, count);
  }
  bool coils_clear(std::uint16_t start, std::uint16_t count) {
    return image_is([this](std::uint16_t n) { return q.GetCoil(n); }, [](std::uint32_t) { return 0; }, start, count);
  }
};

TEST_F(DataModelSideBySide, OnTcpReadsAreCollectedInAnyOrder) {
  start_on(Wire::Tcp);
  // Sent registers, coils, inputs; collected the other way round.
  ASSERT_EQ(q.RefreshRead(1, 0, 4), 0);
  ASSERT_EQ(q.RefreshCoils(1, 0, 16), 0);
  ASSERT_EQ(q.RefreshInputs(1, 0, 16), 0);
  EXPECT_EQ(q.RefreshInputs(1, 0, 16), 2);
  EXPECT_EQ(q.RefreshCoils(1, 0, 16), 2);
  EXPECT_EQ(q.RefreshRead(1, 0, 4), 2);
  EXPECT_TRUE(regs_as_device(0, 4));
  EXPECT_TRUE(coils_as_device(0, 16));
  EXPECT_TRUE(inputs_as_device(0, 16));
  EXPECT_EQ(rig->frames().size(), 3u);

  // Every call in between meets the replies first, and keeps them.
  const std::uint8_t on[] = {0x01};
  const std::uint16_t w[] = {7};
  char id[256];
  ASSERT_EQ(q.RefreshCoils(1, 100, 9), 0);
  ASSERT_EQ(q.RefreshRead(1, 100, 3), 0);
  EXPECT_EQ(q.WriteCoil(1, 5, 1), 2);
  EXPECT_EQ(q.WriteCoils(1, 5, 1, on), 2);
  EXPECT_EQ(q.WriteReg(1, 5, 1), 2);
  EXPECT_EQ(q.WriteMaskRegDevice(1, 5, 1, 0), 2);
  EXPECT_EQ(q.ReadWriteRegs(1, 200, 2, 5, 1, w), 2);
  EXPECT_EQ(q.ReadDeviceId(1, id, sizeof id), 2);
  EXPECT_EQ(q.RefreshRead(1, 100, 3), 2);
  EXPECT_EQ(q.RefreshCoils(1, 100, 9), 2);
  EXPECT_TRUE(regs_as_device(100, 3));
  EXPECT_TRUE(regs_as_device(200, 2));
  EXPECT_TRUE(coils_as_device(100, 9));
}

TEST_F(DataModelSideBySide, OnASerialLineOneReadAtATime) {
  start_on(Wire::Rtu);
  ASSERT_EQ(q.RefreshRead(1, 0, 4), 0);
  EXPECT_EQ(q.RefreshCoils(1, 0, 16), 1);  // held back: nothing sent
  EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(QuorvexNET::Reason::Refused));
  EXPECT_EQ(q.RefreshInputs(1, 0, 16), 1);
  EXPECT_EQ(master.CoilRead.state + master.InputRead.state, 0);
  EXPECT_EQ(q.RefreshRead(1, 0, 4), 2);
  EXPECT_EQ(rig->frames().size(), 1u);
  ASSERT_EQ(q.RefreshCoils(1, 0, 16), 0);
  EXPECT_EQ(q.RefreshRead(1, 0, 4), 1);  // and the other way round
  EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(QuorvexNET::Reason::Refused));
  EXPECT_EQ(q.RefreshInputs(1, 0, 16), 1);
  EXPECT_EQ(q.RefreshCoils(1, 0, 16), 2);
  EXPECT_EQ(rig->frames().size(), 2u);
  EXPECT_TRUE(regs_as_device(0, 4));
  EXPECT_TRUE(coils_as_device(0, 16));
  EXPECT_EQ(read_inputs(1, 0, 16), 2);
  EXPECT_TRUE(inputs_as_device(0, 16));
}

TEST_F(DataModelSideBySide, AWriteBetweenTheTwoCallsOfABitReadOnASerialLine) {
  start_on(Wire::Rtu);
  ASSERT_EQ(q.RefreshCoils(1, 0, 16), 0);
  // Right behind the read's request the write may reach a real device as
  // part of one frame with it; either way it went out.
  EXPECT_NE(q.WriteCoil(1, 200, 1), 0);
  // The coils' reply went to the write, was never sent or was left behind:
  // nothing stored.
  EXPECT_EQ(q.RefreshCoils(1, 0, 16), 1);
  EXPECT_TRUE(coils_clear(0, 16));
  // Both work again at once.
  EXPECT_EQ(q.WriteCoil(1, 200, 1), 2);
  EXPECT_EQ(read_coils(1, 0, 16), 2);
  EXPECT_TRUE(coils_as_device(0, 16));
}

}  // namespace
}  // namespace qvx::test

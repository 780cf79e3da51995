// The fixtures of the suites here: a fresh master state and a device on one
// link, named by the test or by each test instance (TCP and RTU).
#pragma once

#include <gtest/gtest.h>

#include "device.hpp"
#include "quorvex/quorvex.hpp"
#include "support/fresh_state.hpp"

namespace qvx::test {

class DeviceTest : public FreshState {
 protected:
  void start_on(Wire wire, PduScript script = good_device()) {
    rig = DeviceRig::start(wire, std::move(script));
    ASSERT_NE(rig, nullptr) << "no device rig on " << wire_name(wire);
  }
  void TearDown() override {
    FreshState::TearDown();  // the link goes before the device
    rig.reset();
  }
  // Both calls of a bit read: the result of the collecting one, 100 + the
  // sending one's when that did not send.
  std::uint16_t read_coils(std::uint16_t adr, std::uint16_t start, std::uint16_t count) {
    const std::uint16_t sent = q.RefreshCoils(adr, start, count);
    return sent != 0 ? 100 + sent : q.RefreshCoils(adr, start, count);
  }
  std::uint16_t read_inputs(std::uint16_t adr, std::uint16_t start, std::uint16_t count) {
    const std::uint16_t sent = q.RefreshInputs(adr, start, count);
    return sent != 0 ? 100 + sent : q.RefreshInputs(adr, start, count);
  }

  QuorvexNET::Quorvex q;
  std::unique_ptr<DeviceRig> rig;
};

class OnEachWire : public DeviceTest, public ::testing::WithParamInterface<Wire> {
 protected:
  void start(PduScript script = good_device()) { start_on(GetParam(), std::move(script)); }
};

inline std::string wire_param_name(const ::testing::TestParamInfo<Wire> &i) { return wire_name(i.param); }

#define QVX_ON_EACH_WIRE(suite) \
  INSTANTIATE_TEST_SUITE_P(Wires, suite, ::testing::Values(Wire::Tcp, Wire::Rtu), wire_param_name)

}  // namespace qvx::test

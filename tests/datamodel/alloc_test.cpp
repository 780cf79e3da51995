// No call of the new operations allocates, on either link, with the frame
// trace on: both calls of the bit reads, every exchange, device
// identification over several replies, and the failure paths (exception,
// malformed reply, refusal, no link).
#include <functional>

#include "rig.hpp"
#include "tcp/alloc_counter.hpp"

namespace qvx::test {
namespace {

using DataModelAllocations = OnEachWire;

TEST_P(DataModelAllocations, NoCallAllocates) {
  ASSERT_EQ(allocations_in([] {
              int *volatile p = new int(1);  // the counter sees what it should
              delete p;
            }),
            1u);
  ArmedDevice dev;
  start([script = dev.script()](const Bytes &pdu) { return pdu[0] == 43 ? device_reply(pdu, 2) : script(pdu); });
  const std::uint8_t bits[2] = {0x0F, 0x01};
  const std::uint16_t regs[2] = {1, 2};
  char id[512];
  std::uint16_t r = 0;
  struct Call {
    const char *name;
    std::function<void()> arm;  // before the call, outside the count
    std::function<void()> call;
    std::uint16_t result;
  };
  const auto none = [] {};
  const Call calls[] = {
      {"RefreshCoils send", none, [&] { r = q.RefreshCoils(1, 0, 100); }, 0},
      {"RefreshCoils collect", none, [&] { r = q.RefreshCoils(1, 0, 100); }, 2},
      // Armed before the request goes out: the device may answer it at once.
      {"RefreshInputs send", [&] { dev.arm({0x82, 0x02}); }, [&] { r = q.RefreshInputs(1, 7, 9); }, 0},
      {"RefreshInputs collect (exception)", none, [&] { r = q.RefreshInputs(1, 7, 9); }, 1},
      {"WriteCoil", none, [&] { r = q.WriteCoil(1, 3, 1); }, 2},
      {"WriteCoils (bad echo)", [&] { dev.arm({15, 0, 3, 0, 8}); }, [&] { r = q.WriteCoils(1, 3, 9, bits); }, 1},
      {"WriteMaskRegDevice", none, [&] { r = q.WriteMaskRegDevice(1, 3, 0xFF00, 0x0012); }, 2},
      {"ReadWriteRegs", none, [&] { r = q.ReadWriteRegs(1, 10, 5, 20, 2, regs); }, 2},
      {"ReadDeviceId over three replies", none, [&] { r = q.ReadDeviceId(1, id, sizeof id); }, 2},
      {"refused WriteCoils", none, [&] { r = q.WriteCoils(1, 0, 0, bits); }, 0},
      {"refused RefreshCoils", none, [&] { r = q.RefreshCoils(1, 65535, 1); }, 1},
      {"Disconnect", none, [&] { q.Disconnect(); r = 0; }, 0},
      {"WriteCoil without a link", none, [&] { r = GetParam() == Wire::Tcp ? q.WriteCoil(1, 3, 1) : 0; }, 0},
  };
  std::size_t frames = 0;
  q.SetTrace([](void *n, std::uint8_t, const std::uint8_t *, std::uint16_t) { ++*static_cast<std::size_t *>(n); },
             &frames);
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    c.arm();
    EXPECT_EQ(allocations_in(c.call), 0u);
    EXPECT_EQ(r, c.result);  // the path meant was taken
  }
  q.SetTrace(nullptr, nullptr);
  EXPECT_GE(frames, 18u);  // the trace saw the nine requests and their replies
}

QVX_ON_EACH_WIRE(DataModelAllocations);

}  // namespace
}  // namespace qvx::test

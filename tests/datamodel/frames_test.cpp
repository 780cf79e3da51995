// The exact request of every new function code, on TCP and on RTU from one
// table, against a device that answers each one normally; the frame trace
// shows exactly that request and the device's reply, and on TCP each
// request's transaction id is one more than the last.
#include <functional>

#include "rig.hpp"

namespace qvx::test {
namespace {

using Q = QuorvexNET::Quorvex;

// What one call must put on the wire: unit and pdu are common to both links, while crc is compared
// on RTU only.
struct FrameCase {
  const char *what;
  std::function<std::uint16_t(Q &)> call;  // the result of the whole operation
  std::uint8_t unit;
  Bytes pdu;
  Bytes crc;  // of the RTU frame, low byte first
};

using DataModelFrames = OnEachWire;

TEST_P(DataModelFrames, EveryNewFunctionCodeGoesOutByteExact) {
  start();
  // A read takes two calls, the first returning 0 once its request is out and the second
  // collecting the reply with 2. If the first returns anything else, 100 stands in, which fails
  // the comparison below and leaves the second call unmade.
  const auto read = [](std::function<std::uint16_t(Q &)> once) {
    return [once](Q &q) { return once(q) == 0 ? once(q) : 100; };
  };
  // Bits are packed low first. Ten of them need two bytes, 0xCD and 0x01; the nine-coil case
  // passes 0xFF, 0xFF and expects 0xFF, 0x01 on the wire.
  const std::uint8_t bits10[] = {0xCD, 0x01};
  const std::uint8_t ones[] = {0xFF, 0xFF};
  const std::uint8_t one[] = {0x01};
  const std::uint16_t ff[] = {0x00FF, 0x00FF, 0x00FF};
  char id[256];
  const FrameCase cases[] = {
      {"coils", read([](Q &q) { return q.RefreshCoils(1, 19, 19); }), 1,
       {0x01, 0x00, 0x13, 0x00, 0x13}, {0x8C, 0x02}},
      {"2000 coils, unit from the low byte of adr", read([](Q &q) { return q.RefreshCoils(0x2211, 0, 2000); }), 0x11,
       {0x01, 0x00, 0x00, 0x07, 0xD0}, {0x3D, 0x36}},
      {"discrete inputs", read([](Q &q) { return q.RefreshInputs(1, 196, 22); }), 1,
       {0x02, 0x00, 0xC4, 0x00, 0x16}, {0xB8, 0x39}},
      {"discrete inputs up to the end of the image", read([](Q &q) { return q.RefreshInputs(1, 65520, 15); }), 1,
       {0x02, 0xFF, 0xF0, 0x00, 0x0F}, {0x08, 0x29}},
      {"coil on", [](Q &q) { return q.WriteCoil(1, 172, 1); }, 1,
       {0x05, 0x00, 0xAC, 0xFF, 0x00}, {0x4C, 0x1B}},
      {"coil off, unit 247, last address", [](Q &q) { return q.WriteCoil(0xF7, 0xFFFF, 0); }, 0xF7,
       {0x05, 0xFF, 0xFF, 0x00, 0x00}, {0xD9, 0x78}},
      {"any nonzero value is on", [](Q &q) { return q.WriteCoil(1, 5, 7); }, 1,
       {0x05, 0x00, 0x05, 0xFF, 0x00}, {0x9C, 0x3B}},
      {"10 coils", [&](Q &q) { return q.WriteCoils(1, 19, 10, bits10); }, 1,
       {0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01}, {0x72, 0xCB}},
      {"9 coils: the unused bits go out as 0", [&](Q &q) { return q.WriteCoils(1, 0, 9, ones); }, 1,
       {0x0F, 0x00, 0x00, 0x00, 0x09, 0x02, 0xFF, 0x01}, {0x65, 0x4C}},
      {"one coil at the last address", [&](Q &q) { return q.WriteCoils(1, 65535, 1, one); }, 1,
       {0x0F, 0xFF, 0xFF, 0x00, 0x01, 0x01, 0x01}, {0xEF, 0x4C}},
      {"mask write by the device", [](Q &q) { return q.WriteMaskRegDevice(1, 4, 0x00F2, 0x0025); }, 1,
       {0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25}, {0x67, 0xEE}},
      {"read/write", [&](Q &q) { return q.ReadWriteRegs(1, 3, 6, 14, 3, ff); }, 1,
       {0x17, 0x00, 0x03, 0x00, 0x06, 0x00, 0x0E, 0x00, 0x03, 0x06, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF},
       {0x46, 0x91}},
      {"device identification", [&](Q &q) { return q.ReadDeviceId(1, id, sizeof id); }, 1,
       {0x2B, 0x0E, 0x03, 0x00}, {0x71, 0x17}},
  };
  struct Traced {
    std::vector<Bytes> tx, rx;
  } traced;
  // The callback receives the address of traced as u and copies each frame out, direction 0 as
  // sent and the rest as received.
  q.SetTrace(
      [](void *u, std::uint8_t dir, const std::uint8_t *b, std::uint16_t n) {
        Traced &t = *static_cast<Traced *>(u);
        (dir == 0 ? t.tx : t.rx).emplace_back(b, b + n);
      },
      &traced);
  std::uint16_t last_tid = 0;
  for (const FrameCase &c : cases) {
    SCOPED_TRACE(c.what);
    // The rig keeps the frames of the whole loop, so growth by one shows that the case sent a
    // single request, although a read case makes two calls.
    const std::size_t before = rig->frames().size();
    traced = {};
    EXPECT_EQ(c.call(q), 2);
    const auto frames = rig->frames();
    ASSERT_EQ(frames.size(), before + 1);
    ASSERT_EQ(traced.tx, std::vector<Bytes>{frames.back()});
    // The reply is recomputed from the table's PDU rather than from the request that was sent.
    // With the default of 255 objects, identification fits in one exchange.
    const Bytes reply = device_reply(c.pdu);
    if (GetParam() == Wire::Rtu) {
      EXPECT_EQ(traced.rx, std::vector<Bytes>{rtu_frame(c.unit, reply)});
    } else {
      const Bytes &f = frames.back();
      const auto tid = static_cast<std::uint16_t>(f[0] << 8 | f[1]);
      // The first case has no predecessor to compare with. The cast lets the id wrap from 65535 to
      // 0.
      if (before != 0) {
        EXPECT_EQ(tid, static_cast<std::uint16_t>(last_tid + 1));
      }
      last_tid = tid;
      // Two header bytes and three data bytes answer 19 coils, so the length, which includes the
      // unit, is 6.
      const std::size_t len = reply.size() + 1;
      EXPECT_EQ(traced.rx, std::vector<Bytes>{cat({f[0], f[1], 0, 0, static_cast<std::uint8_t>(len >> 8),
                                                    static_cast<std::uint8_t>(len), c.unit},
                                                   reply)});
    }
    if (GetParam() == Wire::Rtu) {
      // The CRC comes from the table as literal bytes, so this check does not depend on the CRC
      // routine that rtu_frame uses.
      EXPECT_EQ(frames.back(), cat(cat({c.unit}, c.pdu), c.crc));
    } else {
      // The transaction id is the framing's own; everything after it is fixed.
      const std::size_t len = c.pdu.size() + 1;
      EXPECT_EQ(Bytes(frames.back().begin() + 2, frames.back().end()),
                cat({0x00, 0x00, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), c.unit}, c.pdu));
    }
  }
  q.SetTrace(nullptr, nullptr);
}

QVX_ON_EACH_WIRE(DataModelFrames);

}  // namespace
}  // namespace qvx::test

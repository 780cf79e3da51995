// Exception and malformed replies to every new function code, on TCP and
// RTU, through the public class. What may be taken is the protocol oracle's
// call, not the library's: a reply counts (2) exactly when the oracle
// accepts it, nothing in the images changes otherwise, the reason, the
// exception code and the counters say what the oracle found, and the next
// exchange with the same device succeeds.
#include <functional>

#include "rig.hpp"
#include "support/reply_oracle.hpp"

namespace qvx::test {
namespace {

using Q = QuorvexNET::Quorvex;

// Every image word and bit a reply could touch here.
struct Images {
  std::vector<std::uint16_t> regs;
  std::string coils, inputs;
  static Images of(Q &q) {
    Images m;
    for (std::uint16_t n = 0; n < 64; ++n) {
      m.regs.push_back(q.GetReg(n));
      m.coils += q.GetCoil(n) ? '1' : '0';
      m.inputs += q.GetInput(n) ? '1' : '0';
    }
    return m;
  }
  bool operator==(const Images &) const = default;
};

struct Op {
  const char *name;
  std::function<std::uint16_t(Q &)> call;  // the result of the whole operation
  Bytes request;                           // its request PDU
  // The images after an accepted `reply`, from those before.
  std::function<void(Images &, const Bytes &reply)> stored;
  std::vector<std::pair<const char *, Bytes>> replies;
};

std::vector<Op> ops() {
  const auto bits_into = [](std::string Images::*table, std::uint16_t start, std::uint16_t count) {
    return [=](Images &m, const Bytes &r) {
      for (std::uint16_t i = 0; i < count; ++i) (m.*table)[start + i] = (r[2 + i / 8] >> (i % 8)) & 1 ? '1' : '0';
    };
  };
  const auto nothing = [](Images &, const Bytes &) {};
  const Bytes coil_bits = pack_bits(10, 12, device_coil);
  const Bytes input_bits = pack_bits(40, 9, device_input);
  static const std::uint8_t two_coils[] = {0x02};
  static const std::uint16_t written[] = {0x1111, 0x2222};
  const Bytes regs = be({device_reg(30), device_reg(31), device_reg(32)});
  return {
      {"RefreshCoils", [](Q &q) { return q.RefreshCoils(1, 10, 12) == 0 ? q.RefreshCoils(1, 10, 12) : 100; },
       {1, 0, 10, 0, 12},
       bits_into(&Images::coils, 10, 12),
       {{"good", cat({1, 2}, coil_bits)},
        {"exception 02", {0x81, 0x02}},
        {"exception with a byte more", {0x81, 0x02, 0x00}},
        {"exception without its code", {0x81}},
        {"byte count 1, one byte", {1, 1, coil_bits[0]}},
        {"byte count 3, three bytes", cat({1, 3}, cat(coil_bits, {0}))},
        {"byte count 2, one byte", {1, 2, coil_bits[0]}},
        {"byte count 2, three bytes", cat({1, 2}, cat(coil_bits, {0}))},
        {"no byte count", {1}}}},
      {"RefreshInputs", [](Q &q) { return q.RefreshInputs(1, 40, 9) == 0 ? q.RefreshInputs(1, 40, 9) : 100; },
       {2, 0, 40, 0, 9},
       bits_into(&Images::inputs, 40, 9),
       {{"good", cat({2, 2}, input_bits)},
        {"exception 04", {0x82, 0x04}},
        {"byte count 1, one byte", {2, 1, input_bits[0]}}}},
      {"WriteCoil", [](Q &q) { return q.WriteCoil(1, 7, 1); }, {5, 0, 7, 0xFF, 0}, nothing,
       {{"good", {5, 0, 7, 0xFF, 0}},
        {"echo of off", {5, 0, 7, 0, 0}},
        {"echo of another coil", {5, 0, 8, 0xFF, 0}},
        {"echo short", {5, 0, 7, 0xFF}},
        {"echo with a byte more", {5, 0, 7, 0xFF, 0, 0}},
        {"exception 02", {0x85, 0x02}}}},
      {"WriteCoils", [](Q &q) { return q.WriteCoils(1, 20, 2, two_coils); }, {15, 0, 20, 0, 2, 1, 0x02}, nothing,
       {{"good", {15, 0, 20, 0, 2}},
        {"echo of another count", {15, 0, 20, 0, 3}},
        {"the whole request echoed", {15, 0, 20, 0, 2, 1, 0x02}},
        {"exception 03", {0x8F, 0x03}}}},
      {"WriteMaskRegDevice", [](Q &q) { return q.WriteMaskRegDevice(1, 4, 0x00F2, 0x0025); },
       {22, 0, 4, 0, 0xF2, 0, 0x25}, nothing,
       {{"good", {22, 0, 4, 0, 0xF2, 0, 0x25}},
        {"echo of another or-mask", {22, 0, 4, 0, 0xF2, 0, 0x26}},
        {"echo of fc 6's length", {22, 0, 4, 0, 0xF2}},
        {"exception 01", {0x96, 0x01}}}},
      {"ReadWriteRegs", [](Q &q) { return q.ReadWriteRegs(1, 30, 3, 50, 2, written); },
       cat({23, 0, 30, 0, 3, 0, 50, 0, 2, 4}, be({0x1111, 0x2222})),
       [](Images &m, const Bytes &r) {
         for (int i = 0; i < 3; ++i) m.regs[30 + i] = static_cast<std::uint16_t>(r[2 + 2 * i] << 8 | r[3 + 2 * i]);
       },
       {{"good", cat({23, 6}, regs)},
        {"byte count 4, four bytes", cat({23, 4}, Bytes(regs.begin(), regs.begin() + 4))},
        {"byte count 6, four bytes", cat({23, 6}, Bytes(regs.begin(), regs.begin() + 4))},
        {"byte count 6, seven bytes", cat({23, 6}, cat(regs, {0}))},
        {"exception 02", {0x97, 0x02}}}},
  };
}

using DataModelReplies = OnEachWire;

TEST_P(DataModelReplies, OnlyWhatTheProtocolCallsAReplyIsTaken) {
  ArmedDevice dev;
  start(dev.script());
  for (std::uint16_t n = 0; n < 64; ++n) {
    q.SetReg(n, static_cast<std::uint16_t>(0xEE00 + n));
    q.SetCoil(n, n % 2);
  }
  for (const Op &op : ops()) {
    for (const auto &[what, reply] : op.replies) {
      SCOPED_TRACE(testing::Message() << op.name << ": " << what);
      // On a serial line the whole frame is judged: an exact copy of the
      // request is an adapter's echo, and no reply.
      const oracle::Link link = GetParam() == Wire::Rtu ? oracle::Link::Rtu : oracle::Link::Tcp;
      const Bytes frame = link == oracle::Link::Rtu ? rtu_frame(1, reply) : Bytes{};
      const oracle::Asked asked = oracle::parse_request(op.request, link);
      const oracle::Judged j =
          link == oracle::Link::Rtu ? oracle::judge_rtu(asked, frame) : oracle::judge_pdu(asked, reply);
      const bool ok = j.verdict == oracle::Verdict::Accept;
      Images want = Images::of(q);
      if (ok) op.stored(want, reply);
      dev.arm(reply);
      q.ResetCounters();
      EXPECT_EQ(op.call(q), ok ? 2 : 1);
      EXPECT_EQ(rig->requests().back(), op.request);
      EXPECT_TRUE(Images::of(q) == want);
      EXPECT_EQ(q.LastReason(), oracle::reason_of(j));
      EXPECT_EQ(q.LastException(), j.code);
      QuorvexCounters c;
      q.GetCounters(&c);
      EXPECT_EQ(c.Replies, ok ? 1u : 0u);
      EXPECT_EQ(c.Exceptions, j.verdict == oracle::Verdict::Exception ? 1u : 0u);
      EXPECT_EQ(c.BadFrames, j.verdict == oracle::Verdict::Reject && !j.silent ? 1u : 0u);
      EXPECT_EQ(c.Timeouts, j.silent ? 1u : 0u);
      // The device answers normally again, and so does the link: what the
      // reply left queued is no reply to the next request.
      EXPECT_EQ(op.call(q), 2);
    }
  }
}

// Device identification: each reply judged by the oracle, the text the
// oracle's, an empty text on failure.
TEST_P(DataModelReplies, DeviceIdentificationIsTakenOnlyWhenWellFormed) {
  ArmedDevice dev;
  start(dev.script());
  const Bytes good = device_reply({43, 0x0E, 3, 0});
  const auto with = [&](std::size_t at, std::uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  const std::pair<const char *, Bytes> replies[] = {
      {"good", good},
      {"another MEI type", with(1, 0x0D)},
      {"another read code", with(2, 0x01)},
      {"more follows neither 00 nor FF", with(4, 0x01)},
      {"more follows, from an object already sent", cat(with(4, 0xFF), {})},
      {"one object fewer than counted", with(6, static_cast<std::uint8_t>(good[6] + 1))},
      {"one object more than counted", with(6, static_cast<std::uint8_t>(good[6] - 1))},
      {"an object's length past the end", with(8, static_cast<std::uint8_t>(good[8] + 1))},
      {"a byte after the last object", cat(good, {0})},
      {"objects out of order", with(7, 0x03)},
      {"head only", Bytes(good.begin(), good.begin() + 6)},
      {"exception 01", {0xAB, 0x01}},
      {"exception 04", {0xAB, 0x04}},
  };
  for (const auto &[what, reply] : replies) {
    SCOPED_TRACE(what);
    const oracle::DeviceId want = oracle::device_id_reply(reply, 3, 0);
    const bool ok = want.ok && !want.more;
    char buf[512];
    std::fill(std::begin(buf), std::end(buf), '#');
    dev.arm(reply);
    EXPECT_EQ(q.ReadDeviceId(1, buf, sizeof buf), ok ? 2 : 1);
    EXPECT_EQ(std::string(buf), ok ? oracle::device_id_text(want.objects) : "");
    EXPECT_EQ(rig->requests().back(), (Bytes{43, 0x0E, 3, 0}));
    EXPECT_EQ(q.ReadDeviceId(1, buf, sizeof buf), 2);
  }
}

QVX_ON_EACH_WIRE(DataModelReplies);

}  // namespace
}  // namespace qvx::test

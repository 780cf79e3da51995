// The frame trace: every frame sent and received with its exact bytes, CRC,
// MBAP header and USB report included, in order; none once it is off.
#include <utility>

#include "integrity/link_fixture.hpp"
#include "quorvex/quorvex.h"
#include "usb/hid_stand_in.hpp"

namespace qvx::test {
namespace {

using Frame = std::pair<std::uint8_t, Bytes>;  // direction (0 sent, 1 received) and bytes

struct Recorder {
  std::vector<Frame> frames;
  static void record(void *user, std::uint8_t dir, const std::uint8_t *bytes, std::uint16_t count) {
    static_cast<Recorder *>(user)->frames.push_back({dir, Bytes(bytes, bytes + count)});
  }
};

class Trace : public LinkRig {
 protected:
  void TearDown() override {
    q.SetTrace(nullptr, nullptr);
    LinkRig::TearDown();
  }
  Recorder rec;
};

// MBAP frames on a stream: TCP, and TLS (the frames inside the records).
class StreamTrace : public Trace, public testing::WithParamInterface<Link> {};

TEST_P(StreamTrace, ReadIsTheRequestAndTheReply) {
  start(GetParam());
  q.SetTrace(&Recorder::record, &rec);
  EXPECT_EQ(poll(100, 2), 2);
  const Request r = device().requests().back();
  ASSERT_EQ(rec.frames.size(), 2u);
  EXPECT_EQ(rec.frames[0], (Frame{0, r.raw}));
  EXPECT_EQ(r.raw, (Bytes{static_cast<std::uint8_t>(r.tid >> 8), static_cast<std::uint8_t>(r.tid), 0, 0, 0, 6, 1, 3,
                          0, 100, 0, 2}));
  EXPECT_EQ(rec.frames[1], (Frame{1, proper_reply(r)}));
}

TEST_P(StreamTrace, StaleFrameShowsBeforeTheReply) {
  start(GetParam(), [](int, const Request &r) {
    return Plan{{0, wrap_as(r, read_pdu(3, holding_block(0, 2)), r.unit, r.other_tid())}, {0, proper_reply(r)}};
  });
  q.SetTrace(&Recorder::record, &rec);
  EXPECT_EQ(poll(100, 2), 2);
  const Request r = device().requests().back();
  ASSERT_EQ(rec.frames.size(), 3u);
  EXPECT_EQ(rec.frames[1], (Frame{1, wrap_as(r, read_pdu(3, holding_block(0, 2)), r.unit, r.other_tid())}));
  EXPECT_EQ(rec.frames[2], (Frame{1, proper_reply(r)}));
}

INSTANTIATE_TEST_SUITE_P(Links, StreamTrace, testing::ValuesIn(and_tls({Link::Tcp})),
                         [](const auto &info) { return std::string(link_name(info.param)); });

// RTU frames on a TCP stream: unit, PDU and CRC, as on a line.
TEST_F(Trace, RtuOverTcpReadIsTheRequestAndTheReply) {
  start(Link::RtuOverTcp);
  q.SetTrace(&Recorder::record, &rec);
  EXPECT_EQ(poll(100, 2), 2);
  const Request r = device().requests().back();
  EXPECT_EQ(r.raw, (Bytes{0x01, 0x03, 0x00, 0x64, 0x00, 0x02, 0x85, 0xD4}));
  EXPECT_EQ(rec.frames, (std::vector<Frame>{{0, r.raw}, {1, proper_reply(r)}}));
}

// A datagram of another transaction shows where it came, and counts as stale.
TEST_F(Trace, UdpStaleDatagramShowsAndIsCounted) {
  start(Link::Udp, [](int, const Request &r) {
    return Plan{{0, wrap_as(r, read_pdu(3, holding_block(0, 2)), r.unit, r.other_tid())}, {0, proper_reply(r)}};
  });
  q.SetTrace(&Recorder::record, &rec);
  EXPECT_EQ(poll(100, 2), 2);
  const Request r = device().requests().back();
  EXPECT_EQ(r.raw, (Bytes{0, 1, 0, 0, 0, 6, 1, 3, 0, 100, 0, 2}));  // the first id after a connect is 1
  EXPECT_EQ(rec.frames, (std::vector<Frame>{{0, r.raw},
                                            {1, wrap_as(r, read_pdu(3, holding_block(0, 2)), r.unit, r.other_tid())},
                                            {1, proper_reply(r)}}));
  QuorvexCounters c{};
  q.GetCounters(&c);
  EXPECT_EQ(c.Requests, 1u);
  EXPECT_EQ(c.Replies, 1u);
  EXPECT_EQ(c.Stale, 1u);
}

// WriteReg(1, 1, 3) behind an adapter that copies the request: the echo
// and the acknowledgement come as two frames, each byte for byte.
TEST_F(Trace, RtuWriteWithTheAdaptersEcho) {
  start(Link::Rtu);
  rtu_->echo_requests(true);
  q.SetTrace(&Recorder::record, &rec);
  EXPECT_EQ(q.WriteReg(1, 1, 3), 2);
  const Bytes frame = {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B};
  EXPECT_EQ(rec.frames, (std::vector<Frame>{{0, frame}, {1, frame}, {1, frame}}));
}

TEST_F(Trace, OffMeansNoCallAndTheCFunctionSetsItToo) {
  start(Link::Rtu);
  qvx_SetTrace(&Recorder::record, &rec);
  EXPECT_EQ(poll(0, 2), 2);
  EXPECT_EQ(rec.frames.size(), 2u);
  qvx_SetTrace(nullptr, &rec);
  EXPECT_EQ(poll(0, 2), 2);
  q.SetTrace(nullptr, nullptr);
  EXPECT_EQ(q.WriteReg(1, 0, 1), 2);
  EXPECT_EQ(rec.frames.size(), 2u);
}

// A read of registers 100 and 101 on the USB HID link: the request report
// of the device's protocol, and the reply report as it came, ID byte first.
class UsbTrace : public FreshState {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    ASSERT_TRUE(hid.plug_in());
    hid.emu->set_reg(40101, 0x1234);
    hid.emu->set_reg(40102, 0xABCD);
    ASSERT_EQ(q.ConnectUSB(), 1);
  }
  void TearDown() override {
    q.SetTrace(nullptr, nullptr);
    FreshState::TearDown();
    hid.unplug();
  }
  HidStandIn hid;
  QuorvexNET::Quorvex q;
  Recorder rec;
};

TEST_F(UsbTrace, ReadIsTheRequestReportAndTheReplyReport) {
  q.SetTrace(&Recorder::record, &rec);
  EXPECT_EQ(q.RefreshRead(1, 100, 2), 0);
  EXPECT_EQ(q.RefreshRead(1, 100, 2), 2);
  Bytes request = {0x00, 0x01, 0x10, 0x01, 0x01, 0x0D, 0x01, 0x00, 0x46, 0x09, 0x12, 0x00, 0x00, 0x00, 0x02, 0x9C, 0xA5, 0x9C, 0xA6};
  request.resize(65, 0);
  Bytes reply(65, 0);
  std::copy(request.begin() + 1, request.begin() + 11, reply.begin() + 1);  // the emulator echoes the header
  const Bytes records = {0x12, 0x34, HidEmulator::kRecordFiller, 0xAB, 0xCD, HidEmulator::kRecordFiller};
  std::copy(records.begin(), records.end(), reply.begin() + 11);
  EXPECT_EQ(rec.frames, (std::vector<Frame>{{0, request}, {1, reply}}));
  QuorvexCounters c{};
  q.GetCounters(&c);
  EXPECT_EQ(c.Requests, 1u);
  EXPECT_EQ(c.Replies, 1u);
}

}  // namespace
}  // namespace qvx::test

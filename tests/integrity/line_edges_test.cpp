// On links with RTU frames, where nothing tells one reply from another:
// an echoing line's copy is no acknowledgement once the echo is known, a
// reply later than its limit is not taken for the next request's, a read
// given up takes its reply off the line, one connection's bytes are never
// the next one's; and the limits of the protocol hold (no PDU past 253
// bytes, no register reply of no register on a line, no bit read on a line
// with no port).
#include <random>

#include "integrity/link_fixture.hpp"

namespace qvx::test {
namespace {

using QuorvexNET::Reason;

constexpr auto reason(Reason r) { return static_cast<std::uint8_t>(r); }

// ---- the line's echo --------------------------------------------------------

struct CopyWrite {
  const char *name;
  std::function<std::uint16_t(AnyMaster &)> write;
  std::uint16_t unanswered;  // its result when no acknowledgement came
};
void PrintTo(const CopyWrite &w, std::ostream *os) { *os << w.name; }
const CopyWrite kCopyWrites[] = {
    {"coil", [](AnyMaster &m) { return m.WriteCoil(1, 7, 1); }, 1},
    {"register", [](AnyMaster &m) { return m.WriteReg(1, 7, 0xBEEF); }, 0},
    {"mask", [](AnyMaster &m) { return m.WriteMaskRegDevice(1, 4, 0x00F2, 0x0025); }, 1},
};

// link, write, the echo learned from a read (else declared), quick writes
using EchoCase = std::tuple<Link, CopyWrite, bool, bool>;

class KnownEcho : public LinkRig, public testing::WithParamInterface<EchoCase> {
 protected:
  // The device answers the learning read, then what `then` says; the
  // adapter copies every request back.
  void begin(std::function<Plan(const Request &)> then) {
    const bool learned = std::get<2>(GetParam());
    const bool quick = std::get<3>(GetParam());
    start(std::get<0>(GetParam()), [then, learned](int index, const Request &r) {
      return learned && index == 0 ? answer(r) : then(r);
    });
    device().echo_requests(true);
    q.SetReplyTimeout(400);
    if (learned) {
      ASSERT_EQ(poll(100, 2), 2);
      expect_image(100, holding_block(100, 2));
    } else {
      q.SetLineEcho(1);
    }
    EXPECT_EQ(q.GetLineEcho(), 1);
    q.SetQuickWrites(quick);
  }
  const CopyWrite &w() const { return std::get<1>(GetParam()); }
};

// Nobody answers behind the echo: the copy is the echo, not an acknowledgement.
TEST_P(KnownEcho, EchoAloneIsNoAcknowledgement) {
  begin([](const Request &) { return nothing(); });
  EXPECT_EQ(w().write(q), w().unanswered) << "the echo was taken for the acknowledgement";
  EXPECT_EQ(q.LastReason(), reason(Reason::Timeout));
}

// The device refuses 150 ms after the echo, within the limit.
TEST_P(KnownEcho, LateExceptionAfterTheEchoIsTheRefusal) {
  begin([](const Request &r) { return Plan{{150, exception_of(r, 2)}}; });
  EXPECT_EQ(w().write(q), 1);
  EXPECT_EQ(q.LastReason(), reason(Reason::Exception));
  EXPECT_EQ(q.LastException(), 2);
}

// The second copy, after the echo, is the acknowledgement.
TEST_P(KnownEcho, CopyAfterTheEchoAcknowledges) {
  begin([](const Request &r) { return Plan{{30, r.raw}}; });
  EXPECT_EQ(w().write(q), 2);
  expect_image_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Writes, KnownEcho,
                         testing::Combine(testing::Values(Link::Rtu, Link::RtuOverTcp), testing::ValuesIn(kCopyWrites),
                                          testing::Bool(), testing::Bool()),
                         [](const auto &info) {
                           const EchoCase &c = info.param;
                           return std::string(std::get<0>(c) == Link::Rtu ? "line_" : "stream_") + std::get<1>(c).name +
                                  (std::get<2>(c) ? "_learned" : "_declared") + (std::get<3>(c) ? "_quick" : "_paced");
                         });

using LineEcho = LinkRig;

// A read's reply says what the line is: behind a copy an echoing line, on
// its own a clean one; a connect forgets it, a declaration holds over it.
TEST_F(LineEcho, IsLearnedFromReadRepliesAndForgottenAtAConnect) {
  start(Link::Rtu);
  EXPECT_EQ(q.GetLineEcho(), 0);
  ASSERT_EQ(poll(100, 4), 2);
  EXPECT_EQ(q.GetLineEcho(), 2);
  rtu_->echo_requests(true);
  ASSERT_EQ(poll(100, 4), 2);
  EXPECT_EQ(q.GetLineEcho(), 1);
  q.SetLineEcho(2);
  EXPECT_EQ(q.GetLineEcho(), 2);
  q.SetLineEcho(3);  // not a mode: ignored
  EXPECT_EQ(q.GetLineEcho(), 2);
  reconnect();
  EXPECT_EQ(q.GetLineEcho(), 0);
  q.SetLineEcho(1);
  q.Disconnect();
  EXPECT_EQ(q.GetLineEcho(), 0);
}

// A line declared clean takes the lone copy of a write as its
// acknowledgement, paced too, and a quick one at once.
TEST_F(LineEcho, CleanLineTakesTheCopyAsTheAcknowledgement) {
  start(Link::Rtu, [](int, const Request &r) { return Plan{{0, r.raw}}; });
  q.SetLineEcho(2);
  EXPECT_EQ(q.WriteReg(1, 7, 0xBEEF), 2);
  q.SetQuickWrites(true);
  EXPECT_LT(took_ms([&] { EXPECT_EQ(q.WriteCoil(1, 3, 1), 2); }), 90);
}

// ---- late replies -----------------------------------------------------------

// Reads alternating between two blocks of four registers; `lateness(i)` is
// how late the device answers request i (0: at once). Every stored read
// must hold its own block.
class LateReplies : public LinkRig, public testing::WithParamInterface<Link> {
 protected:
  void soak(int reads, std::function<int(int)> lateness, int *stored, int *wrong) {
    start(GetParam(), [lateness](int index, const Request &r) {
      const int ms = lateness(index);
      return ms == 0 ? answer(r) : late(r, ms);
    });
    q.SetReplyTimeout(100);
    *stored = *wrong = 0;
    for (int i = 0; i < reads; ++i) {
      const std::uint16_t start = i % 2 == 0 ? 100 : 200;
      ASSERT_EQ(q.RefreshRead(1, start, 4), 0);
      if (q.RefreshRead(1, start, 4) != 2) continue;
      ++*stored;
      for (std::uint16_t k = 0; k < 4; ++k) *wrong += q.GetReg(start + k) != holding(start + k);
    }
  }
};

// The case as it was met: every third reply 150 ms late, with a 100 ms limit.
TEST_P(LateReplies, EveryThirdLateStoresNoOtherBlock) {
  int stored = 0, wrong = 0;
  soak(45, [](int i) { return i % 3 == 2 ? 150 : 0; }, &stored, &wrong);
  EXPECT_EQ(wrong, 0) << "words of the other block stored";
  EXPECT_EQ(stored, 30) << "each prompt reply stored, each late one not";
}

// Lagging devices at random (a fixed seed): no later than twice the limit,
// no read stores another request's reply.
TEST_P(LateReplies, LaggingDeviceSoak) {
  std::mt19937 rng(20270102);
  std::vector<int> lag(80);
  for (int &ms : lag) ms = rng() % 3 == 0 ? static_cast<int>(60 + rng() % 130) : 0;
  int stored = 0, wrong = 0;
  soak(80, [lag](int i) { return i < 80 ? lag[static_cast<std::size_t>(i)] : 0; }, &stored, &wrong);
  EXPECT_EQ(wrong, 0) << "words of the other block stored";
  EXPECT_GT(stored, 40);
}

INSTANTIATE_TEST_SUITE_P(Links, LateReplies, testing::Values(Link::Rtu, Link::RtuOverTcp),
                         [](const auto &info) { return std::string(link_name(info.param)); });

// ---- a read given up --------------------------------------------------------

// A read of 100 sent, then the collecting call of a read of 200 gives it up:
// its reply, still coming, is taken off the line, not stored at 200.
TEST_P(LateReplies, ReadGivenUpTakesItsReplyOffTheLine) {
  start(GetParam(), [](int, const Request &r) { return late(r, 60); });
  ASSERT_EQ(q.RefreshRead(1, 100, 4), 0);
  EXPECT_EQ(q.RefreshRead(1, 200, 4), 1);
  EXPECT_EQ(q.LastReason(), reason(Reason::Refused));
  ASSERT_EQ(q.RefreshRead(1, 200, 4), 0);
  EXPECT_EQ(q.RefreshRead(1, 200, 4), 2);
  expect_image(200, holding_block(200, 4));
}

// ---- one connection after another -------------------------------------------

// A device sends a frame of its own after its reply, with the transaction
// id the next connection's first request will carry; the next connection
// is to another device, whose own reply its first read stores.
class NextConnection : public FreshState, public testing::WithParamInterface<Link> {};

TEST_P(NextConnection, NeverReadsTheLastOnesBytes) {
  const Link link = GetParam();
  const std::vector<std::uint16_t> foreign(4, 0xBAD0);
  TcpDevice first(
      [&](int, const Request &r) {
        Bytes b = proper_reply(r);
        const Bytes extra = wrap_as(r, read_pdu(3, foreign), r.unit, 1);
        b.insert(b.end(), extra.begin(), extra.end());
        return Plan{{0, b}};
      },
      60000, link);
  TcpDevice second({}, 60000, link);
  AnyMaster q;
  const auto connect = [&](std::uint16_t port) {
    return link == Link::Tcp ? q.ConnectHost("127.0.0.1", port) : q.ConnectRtuOverTcp("127.0.0.1", port);
  };
  for (int run = 0; run < 5; ++run) {
    ASSERT_EQ(connect(first.port()), 1);
    ASSERT_EQ(q.RefreshRead(1, 100, 4), 0);
    ASSERT_EQ(q.RefreshRead(1, 100, 4), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the extra frame is in
    q.Disconnect();
    ASSERT_EQ(connect(second.port()), 1);
    ASSERT_EQ(q.RefreshRead(1, 300, 4), 0);
    ASSERT_EQ(q.RefreshRead(1, 300, 4), 2);
    for (std::uint16_t k = 0; k < 4; ++k) EXPECT_EQ(q.GetReg(300 + k), holding(300 + k)) << "run " << run;
    q.Disconnect();
  }
}

INSTANTIATE_TEST_SUITE_P(Links, NextConnection, testing::Values(Link::Tcp, Link::RtuOverTcp),
                         [](const auto &info) { return std::string(link_name(info.param)); });

// ---- the protocol's limits --------------------------------------------------

// A device that answers a read of 127 registers with all of them: a PDU of
// 256 bytes, past the protocol's 253 (a read carries 125 at most). On TCP
// the stream cannot be read on; on RTU frames it is a bad frame; either way
// nothing of it is stored.
class PastTheLargestPdu : public LinkRig, public testing::WithParamInterface<Link> {};

TEST_P(PastTheLargestPdu, IsRefused) {
  start(GetParam());
  q.SetReplyTimeout(400);
  EXPECT_EQ(poll(100, 127), 1);
  EXPECT_EQ(q.LastReason(), reason(Reason::BadFrame));
  expect_image_unchanged();
}

INSTANTIATE_TEST_SUITE_P(Links, PastTheLargestPdu, testing::Values(Link::Tcp, Link::Rtu, Link::RtuOverTcp),
                         [](const auto &info) { return std::string(link_name(info.param)); });

using Limits = LinkRig;

// A read of 0 registers answered 03 00: on a line no reply (the shortest
// reply a line takes has more than five bytes); on TCP the empty reply.
TEST_F(Limits, ReadOfNoRegisterIsNoReplyOnALine) {
  start(Link::Rtu, [](int, const Request &r) { return Plan{{0, wrap(r, {3, 0})}}; });
  ASSERT_EQ(q.RefreshRead(1, 10, 0), 0);
  EXPECT_EQ(q.RefreshRead(1, 10, 0), 1);
  EXPECT_EQ(q.LastReason(), reason(Reason::BadFrame));
  EXPECT_EQ(q.GetReadCmd(), 3);
  expect_image_unchanged();
}

// After Disconnect the bit reads on a serial line give 1 with NoLink at
// once, in either call; the register read keeps its two calls.
TEST_F(Limits, BitReadsWithNoPortGiveOneAtOnce) {
  start(Link::Rtu);
  ASSERT_EQ(q.RefreshCoils(1, 0, 8), 0);
  q.Disconnect();
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(q.RefreshCoils(1, 0, 8), 1);
    EXPECT_EQ(q.LastReason(), reason(Reason::NoLink));
    EXPECT_EQ(q.RefreshInputs(1, 0, 8), 1);
    EXPECT_EQ(q.LastReason(), reason(Reason::NoLink));
  }
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 0);
  EXPECT_EQ(q.RefreshRead(1, 0, 2), 1);
  EXPECT_EQ(q.LastReason(), reason(Reason::NoLink));
}

}  // namespace
}  // namespace qvx::test

// Writes on a line that copies every request back (an RS-485 adapter that
// hears itself): the library's master on a pty, the far end played by the
// test. The acknowledgement of a register write is the request's own bytes,
// so with the echo unknown the gateway reads the point first, which shows
// the echo, and where that read finds no answer it sends no write at all;
// an echo declared in the config holds through the connect.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "echo_guard.hpp"
#include "link_url.hpp"
#include "master_bus.hpp"
#include "serial/tty_peer.hpp"
#include "support/pty_pair.hpp"

namespace qvx::gw {
namespace {

using qvx::test::Bytes;
using qvx::test::with_crc;

struct EchoLine {
  std::unique_ptr<qvx::test::PtyPair> pair = qvx::test::PtyPair::open();
  std::unique_ptr<Bus> bus = make_master_bus();
  std::unique_ptr<Line> line = bus->make_line();
  LinkUrl url;

  // Connects to the pty with `echo` declared as the config's echo key would.
  bool connect(std::uint8_t echo) {
    if (!pair) return false;
    url = std::get<LinkUrl>(parse_link("rtu://" + pair->a() + "?parity=N"));
    url.echo = echo;
    if (!line->connect(url)) return false;
    line->set_reply_timeout(300);
    return true;
  }
};

Point register5() {
  Point p;
  p.name = "r";
  p.address = 5;
  return p;
}

// The far end: for each of `exchanges` requests, the line's copy, then what
// the device answers (`answers`): a read's registers (register i holds i),
// or a write's acknowledgement (its own bytes again).
std::vector<Bytes> play(qvx::test::TtyPeer &peer, int exchanges, bool answers) {
  std::vector<Bytes> requests;
  for (int i = 0; i < exchanges; ++i) {
    Bytes req = peer.take(8, 2000);
    if (req.size() < 8) break;
    requests.push_back(req);
    Bytes out = req;
    if (answers && req[1] == 3) {
      Bytes reply{0x01, 0x03, static_cast<std::uint8_t>(2 * req[5])};
      for (unsigned r = req[3]; r < unsigned{req[3]} + req[5]; ++r) {
        reply.push_back(0);
        reply.push_back(static_cast<std::uint8_t>(r));
      }
      reply = with_crc(reply);
      out.insert(out.end(), reply.begin(), reply.end());
    } else if (answers) {
      out.insert(out.end(), req.begin(), req.end());
    }
    peer.send(out);
  }
  return requests;
}

TEST(GatewayEcho, AnUnknownEchoIsLearnedByAReadOfThePointBeforeTheWrite) {
  EchoLine l;
  ASSERT_TRUE(l.connect(0));
  qvx::test::TtyPeer peer(l.pair->b());
  ASSERT_TRUE(peer.ok());
  std::vector<Bytes> requests;
  std::thread device([&] { requests = play(peer, 2, true); });
  EXPECT_EQ(settle_echo(*l.line, l.url, 1, register5()), "");
  EXPECT_EQ(l.line->line_echo(), 1);
  EXPECT_EQ(l.line->reason(), Reason::Ok);  // the read was answered
  const std::uint16_t word = 1234;
  EXPECT_EQ(l.line->write_registers(1, 5, std::span<const std::uint16_t>(&word, 1), false), 2);
  device.join();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Bytes(requests[0].begin(), requests[0].begin() + 4), (Bytes{0x01, 0x03, 0x00, 0x05}));  // a read of the point
  EXPECT_EQ(requests[1], with_crc({0x01, 0x06, 0x00, 0x05, 0x04, 0xD2}));
}

TEST(GatewayEcho, WhereTheReadFindsNoAnswerNoWriteIsSent) {
  EchoLine l;
  ASSERT_TRUE(l.connect(0));
  qvx::test::TtyPeer peer(l.pair->b());
  std::vector<Bytes> requests;
  std::thread device([&] { requests = play(peer, 1, false); });  // the copy, and no device behind it
  const std::string refused = settle_echo(*l.line, l.url, 1, register5());
  device.join();
  EXPECT_EQ(refused.rfind("not written: the line's echo is not known and the read that would show it failed (", 0), 0u)
      << refused;
  EXPECT_NE(refused.find("echo = \"yes\""), std::string::npos) << refused;
  EXPECT_EQ(l.line->line_echo(), 0);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0][1], 3);
}

TEST(GatewayEcho, ADeclaredEchoHoldsThroughTheConnectAndNeedsNoRead) {
  for (const bool acknowledged : {true, false}) {
    SCOPED_TRACE(acknowledged ? "the device acknowledges" : "only the line's copy comes");
    EchoLine l;
    ASSERT_TRUE(l.connect(1));
    qvx::test::TtyPeer peer(l.pair->b());
    EXPECT_EQ(l.line->line_echo(), 1);
    EXPECT_EQ(settle_echo(*l.line, l.url, 1, register5()), "");
    std::vector<Bytes> requests;
    std::thread device([&] { requests = play(peer, 1, acknowledged); });
    const std::uint16_t word = 1234;
    const std::uint16_t res = l.line->write_registers(1, 5, std::span<const std::uint16_t>(&word, 1), false);
    device.join();
    EXPECT_EQ(res == 2, acknowledged) << "a copy alone is no acknowledgement";
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][1], 6);
  }
}

}  // namespace
}  // namespace qvx::gw

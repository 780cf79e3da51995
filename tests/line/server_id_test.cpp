// Report server id (function code 17): the bytes after the reply's byte
// count, taken only when the count is exactly what follows it.
#include <gtest/gtest.h>

#include <cstring>

#include "line/ascii_line.hpp"
#include "serial/serial_fixture.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

using R = QuorvexNET::Reason;

struct IdCase {
  const char *what;
  Bytes reply;           // as sent, whole
  std::uint16_t bufsize;
  // 2 means the reply was taken, 1 that the request went out but its reply was not accepted; 0,
  // for arguments refused before sending, is tested below.
  std::uint16_t result;
  R reason;
  // Told even when the room is too small: three bytes for a bufsize of 2 give result 1 and len 3,
  // so the caller learns the size needed. The other failures leave 0.
  std::uint16_t len;     // *len afterwards
};

using RtuServerId = SerialLine;

TEST_F(RtuServerId, TheByteCountDecides) {
  const Bytes id3 = with_crc({0x01, 0x11, 0x03, 0xAA, 0xFF, 0x51});
  Bytes long_count = with_crc({0x01, 0x11, 0x04, 0xAA, 0xFF, 0x51});
  long_count.resize(long_count.size() - 1);  // its fields promise a byte more than came
  const IdCase cases[] = {
      {"three bytes", id3, 16, 2, R::Ok, 3},
      {"exactly the room there is", id3, 3, 2, R::Ok, 3},
      {"more than the room: refused, the size told", id3, 2, 1, R::Refused, 3},
      {"a count of none", with_crc({0x01, 0x11, 0x00}), 16, 2, R::Ok, 0},
      {"a count past what came", long_count, 16, 1, R::BadFrame, 0},
      {"a count short of what came", with_crc({0x01, 0x11, 0x02, 0xAA, 0xFF, 0x51}), 16, 1, R::BadFrame, 0},
      {"an exception", with_crc({0x01, 0x91, 0x01}), 16, 1, R::Exception, 0},
      {"another unit", with_crc({0x02, 0x11, 0x01, 0xAA}), 16, 1, R::BadFrame, 0},
  };
  for (const IdCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::uint8_t buf[16];
    // Filler unlike the id bytes: after a copy of three, buf[3] must still hold it.
    std::memset(buf, 0xEE, sizeof buf);
    // A value no case expects, so a len left unwritten fails the check.
    std::uint16_t len = 77;
    // ReportServerId waits for its reply, so the device's side needs a thread. The request is four
    // bytes: unit, function and a two-byte CRC.
    std::thread far_end([&] {
      EXPECT_EQ(peer->take(4, 2000), with_crc({0x01, 0x11}));
      peer->send(c.reply);
    });
    EXPECT_EQ(q.ReportServerId(1, buf, c.bufsize, &len), c.result);
    far_end.join();
    EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(c.reason));
    EXPECT_EQ(len, c.len);
    if (c.result == 2 && c.len == 3) {
      EXPECT_EQ(buf[0], 0xAA);
      EXPECT_EQ(buf[2], 0x51);
      EXPECT_EQ(buf[3], 0xEE) << "written past the reply";
    }
    // Drops leftovers, so the next case's take(4) starts on its own request.
    peer->take_all(20);
  }
}

TEST_F(RtuServerId, ArgumentsThatCannotTakeAReplyAreRefusedUnsent) {
  std::uint8_t buf[4];
  std::uint16_t len = 5;
  EXPECT_EQ(q.ReportServerId(1, buf, sizeof buf, nullptr), 0);
  EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(R::Refused));
  // A refused call still clears len, here from 5 to 0; the empty line below shows that neither
  // call sent anything.
  EXPECT_EQ(q.ReportServerId(1, nullptr, 4, &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_TRUE(peer->take_all(30).empty());
}

// ASCII sends each byte as two hex characters, so the count is held against decoded bytes: 0x0B
// and 0xFF make two, which a count of 2 matches and 3 does not.
TEST_F(AsciiLine, ServerIdByteCountIsJudgedOnTheDecodedPdu) {
  std::uint8_t buf[8];
  std::uint16_t len = 0;
  for (const bool exact : {true, false}) {
    std::thread far_end([&] {
      peer->take(ascii_frame({0x01, 0x11}).size(), 2000);
      peer->send(ascii_frame({0x01, 0x11, static_cast<std::uint8_t>(exact ? 2 : 3), 0x0B, 0xFF}));
    });
    EXPECT_EQ(q.ReportServerId(1, buf, sizeof buf, &len), exact ? 2 : 1);
    far_end.join();
    EXPECT_EQ(len, exact ? 2 : 0);
  }
}

// libmodbus, behind the simulator, answers with its id, the run indicator
// and its own name and version.
TEST(SimServerId, LibmodbusAnswersWithItsNameOverEverySerialFraming) {
  for (const bool ascii : {false, true}) {
    SCOPED_TRACE(ascii ? "ASCII over TCP" : "RTU over TCP");
    auto sim = ascii ? SimProcess::ascii_over_tcp() : SimProcess::rtu_over_tcp();
    ASSERT_TRUE(sim);
    QuorvexNET::QuorvexMaster q;
    ASSERT_EQ(ascii ? q.ConnectAsciiOverTcp("127.0.0.1", sim->port()) : q.ConnectRtuOverTcp("127.0.0.1", sim->port()),
              1);
    std::uint8_t buf[64];
    std::uint16_t len = 0;
    ASSERT_EQ(q.ReportServerId(1, buf, sizeof buf, &len), 2);
    // Stops on a short reply, since the checks below read five bytes of a buffer that was never
    // initialised.
    ASSERT_GE(len, 5);
    EXPECT_EQ(buf[0], 0xB4);
    EXPECT_EQ(buf[1], 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf) + 2, 3), "LMB");
  }
}

}  // namespace
}  // namespace qvx::test

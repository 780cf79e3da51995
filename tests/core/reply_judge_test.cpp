// Opening RTU frames and judging reply PDUs: what each reply is found to be,
// with the reason when it is refused. Expected values come from the Modbus
// frame layouts, not from the code.
#include <gtest/gtest.h>

#include <vector>

#include "core/pdu_judge.hpp"
#include "core/rtu_frame.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qvx::Verdict;

// The request judged against is function 3 for two registers, so a good reply has a byte count of
// 4 and is six bytes long. A count other than 4 is BadByteCount even when the bytes agree with it;
// a count of 4 followed by three or five bytes is BadLength.
TEST(ReplyJudge, ReadReplies) {
  struct Case {
    const char *what;
    Bytes pdu;
    Verdict verdict;
    std::uint8_t exception;
    Bytes regs;
  } cases[] = {
      {"two registers", {0x03, 0x04, 0x00, 0x01, 0xAB, 0xCD}, Verdict::Accepted, 0, {0x00, 0x01, 0xAB, 0xCD}},
      // Exactly the registers asked for, or none stored.
      {"more than asked", {0x03, 0x06, 1, 2, 3, 4, 5, 6}, Verdict::BadByteCount, 0, {}},
      {"fewer than asked", {0x03, 0x02, 1, 2}, Verdict::BadByteCount, 0, {}},
      {"a register byte missing", {0x03, 0x04, 1, 2, 3}, Verdict::BadLength, 0, {}},
      {"a register byte too many", {0x03, 0x04, 1, 2, 3, 4, 5}, Verdict::BadLength, 0, {}},
      {"exception 02", {0x83, 0x02}, Verdict::Exception, 2, {}},
      {"exception without its code", {0x83}, Verdict::BadLength, 0, {}},
      {"another function code", {0x04, 0x04, 0, 1, 0, 2}, Verdict::WrongFunction, 0, {}},
      {"byte count and no register", {0x03, 0x00}, Verdict::BadByteCount, 0, {}},
  };
  for (auto &c : cases) {
    const qvx::Judgement j = qvx::judge_read_reply(c.pdu, 3, 2);
    EXPECT_EQ(j.verdict, c.verdict) << c.what;
    EXPECT_EQ(j.exception, c.exception) << c.what;
    // The refused cases expect an empty regs, so a caller cannot pick up part of a bad reply.
    EXPECT_EQ(Bytes(j.regs.begin(), j.regs.end()), c.regs) << c.what;
  }
}

// The request writes 3 to register 1 with function 6, whose normal reply repeats the request. An
// exception sets the top bit of the function code, giving 0x86. A truncated echo counts as
// BadEcho, not BadLength, and a foreign function code is reported as WrongFunction before any echo
// comparison matters.
TEST(ReplyJudge, WriteAcknowledgements) {
  const Bytes request{0x06, 0x00, 0x01, 0x00, 0x03};
  struct Case {
    const char *what;
    Bytes pdu;
    Verdict verdict;
    std::uint8_t exception;
  } cases[] = {
      {"the echo", {0x06, 0x00, 0x01, 0x00, 0x03}, Verdict::Accepted, 0},
      {"exception 03", {0x86, 0x03}, Verdict::Exception, 3},
      {"too short for the echo", {0x06, 0x00, 0x01}, Verdict::BadEcho, 0},
      {"the echo of another register", {0x06, 0x00, 0x02, 0x00, 0x03}, Verdict::BadEcho, 0},
      {"the echo of another value", {0x06, 0x00, 0x01, 0x00, 0x04}, Verdict::BadEcho, 0},
      {"the reply of a read", {0x03, 0x02, 0x00, 0x07}, Verdict::WrongFunction, 0},
  };
  for (auto &c : cases) {
    const qvx::Judgement j = qvx::judge_write_reply(c.pdu, request);
    EXPECT_EQ(j.verdict, c.verdict) << c.what;
    EXPECT_EQ(j.exception, c.exception) << c.what;
  }
}

TEST(ReplyJudge, RtuFramesOpen) {
  Bytes good{0x11, 0x03, 0x02, 0x00, 0x2A, 0xF8, 0x58};  // unit 17, 42 in one register
  Bytes bad_crc = good;
  // This turns the value 0x2A into 0x2B and leaves the CRC bytes alone, so only the checksum can
  // reveal the damage.
  bad_crc[4] ^= 0x01;
  const qvx::RtuFrame f = qvx::open_rtu_frame(good);
  EXPECT_EQ(f.verdict, Verdict::Accepted);
  EXPECT_EQ(f.unit, 0x11);
  // The PDU is what remains of the seven bytes without the unit in front and the two CRC bytes
  // behind.
  EXPECT_EQ(Bytes(f.pdu.begin(), f.pdu.end()), (Bytes{0x03, 0x02, 0x00, 0x2A}));
  Bytes none;
  // Unit, function code and CRC need at least four bytes, so three are BadLength whatever they
  // contain. An empty frame is NoReply, which keeps silence apart from a damaged answer.
  Bytes three{0x11, 0x03, 0x02};
  EXPECT_EQ(qvx::open_rtu_frame(bad_crc).verdict, Verdict::BadCrc);
  EXPECT_EQ(qvx::open_rtu_frame(none).verdict, Verdict::NoReply);
  EXPECT_EQ(qvx::open_rtu_frame(three).verdict, Verdict::BadLength);
}

}  // namespace

// The exact bytes every request puts on the TCP link, captured at a server
// that answers each one normally. Written here with transaction id 0: the
// id is checked apart, counting up by one from request to request.
#include <functional>

#include "tcp_fixture.hpp"

namespace qvx::test {
namespace {

// One request and the bytes it must produce. `call` returns nothing, so each case checks its own
// result code before the loop compares the frame.
struct FrameCase {
  const char *name;
  std::function<void(QuorvexNET::Quorvex &)> call;
  // Whole frame from the first header byte on; the leading two zeros only hold the place of the
  // transaction id and are never compared.
  Bytes frame;
};

// Remembers the last transaction id between calls of expect_frame. googletest builds a new fixture
// for each test, so the sequence starts afresh in each.
class FramesTest : public TcpTest {
 protected:
  // `got` is `want` after the transaction id, and its id follows the last one.
  void expect_frame(const Bytes &got, const Bytes &want) {
    // Guards the `+ 2` iterators and got[0], got[1] below. A failure here leaves only this helper;
    // the caller's loop goes on with its next case.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(Bytes(got.begin() + 2, got.end()), Bytes(want.begin() + 2, want.end()));
    const auto tid = static_cast<std::uint16_t>((got[0] << 8) | got[1]);
    // The first frame checked has no predecessor, so its id is accepted as it is and becomes the
    // base for the next.
    if (have_tid_) {
      // The cast makes 65535 wrap to 0; without it the sum is an int, and 65536 could equal no
      // 16-bit id.
      EXPECT_EQ(tid, static_cast<std::uint16_t>(tid_ + 1)) << "transaction id";
    }
    have_tid_ = true;
    // Once the first frame is checked, every later one must come through here too: a request sent
    // in between would leave a gap of two.
    tid_ = tid;
  }

 private:
  bool have_tid_ = false;
  std::uint16_t tid_ = 0;
};

// A read takes two calls: the first sends the request and returns 0, the second collects the reply
// and returns 2. Both must run, or the next case would start in the collecting phase.
void read_once(QuorvexNET::Quorvex &q, std::uint16_t adr, std::uint16_t start, std::uint16_t count) {
  EXPECT_EQ(q.RefreshRead(adr, start, count), 0);
  EXPECT_EQ(q.RefreshRead(adr, start, count), 2);
}

TEST_F(FramesTest, EveryRequestGoesOutByteExact) {
  const std::uint16_t two[] = {0x000A, 0x0102};
  std::vector<std::uint16_t> many(124);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::uint16_t>(0x0100 + i);
  // Length byte: unit, function code, start (2), count (2) and byte count make 7, plus 124 * 2 =
  // 248 (0xF8) register bytes, gives 255 (0xFF). One more register would need 257.
  Bytes frame124 = {0, 0, 0, 0, 0, 0xFF, 1, 0x10, 0x00, 0x05, 0x00, 0x7C, 0xF8};
  for (std::uint16_t v : many) {
    // High byte first; the second cast keeps the low half, so 0x0123 goes out as 01 23.
    frame124.push_back(static_cast<std::uint8_t>(v >> 8));
    frame124.push_back(static_cast<std::uint8_t>(v));
  }

  const FrameCase cases[] = {
      {"read 2 from 0", [](auto &q) { read_once(q, 1, 0, 2); },
       {0, 0, 0, 0, 0, 6, 1, 3, 0x00, 0x00, 0x00, 0x02}},
      {"read 10 from 0", [](auto &q) { read_once(q, 1, 0, 10); },
       {0, 0, 0, 0, 0, 6, 1, 3, 0x00, 0x00, 0x00, 0x0A}},
      {"read 1 widens to 2", [](auto &q) { read_once(q, 1, 100, 1); },
       {0, 0, 0, 0, 0, 6, 1, 3, 0x00, 0x64, 0x00, 0x02}},
      {"unit is the low byte of adr", [](auto &q) { read_once(q, 0x1F7, 0x1234, 3); },
       {0, 0, 0, 0, 0, 6, 0xF7, 3, 0x12, 0x34, 0x00, 0x03}},
      {"read 125, the most one reply can carry", [](auto &q) { read_once(q, 1, 0, 125); },
       {0, 0, 0, 0, 0, 6, 1, 3, 0x00, 0x00, 0x00, 0x7D}},
      {"WriteReg", [](auto &q) { EXPECT_EQ(q.WriteReg(1, 1, 3), 2); },
       {0, 0, 0, 0, 0, 6, 1, 6, 0x00, 0x01, 0x00, 0x03}},
      {"WriteRegs of 1 is function code 6", [](auto &q) { const std::uint16_t v = 0xBEEF; EXPECT_EQ(q.WriteRegs(9, 0x0203, 1, &v), 2); },
       {0, 0, 0, 0, 0, 6, 9, 6, 0x02, 0x03, 0xBE, 0xEF}},
      {"WriteRegs of 2", [&](auto &q) { EXPECT_EQ(q.WriteRegs(1, 1, 2, two), 2); },
       {0, 0, 0, 0, 0, 0x0B, 1, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02}},
      {"WriteRegs of 124 fills the length byte", [&](auto &q) { EXPECT_EQ(q.WriteRegs(1, 5, 124, many.data()), 2); },
       frame124},
  };
  FaultServer server([](ServerConn &c) {
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame()) c.send(normal_reply(f));
  });
  connect(server);
  for (const FrameCase &k : cases) {
    SCOPED_TRACE(k.name);
    const std::size_t before = server.frames().size();
    k.call(q);
    const auto frames = server.frames();
    // Exactly one new frame for each case: the collecting call of a read must send nothing, and
    // without a new frame back() would be the previous case's.
    ASSERT_EQ(frames.size(), before + 1);
    expect_frame(frames.back(), k.frame);
  }
}

// The register bytes of the typed writes, in both word orders.
TEST_F(FramesTest, TypedWritesCarryTheirValueInTheConfiguredWordOrder) {
  // Here `call` hands back the result, since each case must end in 2; `trans` is the word order
  // set just before it.
  struct Case {
    const char *name;
    std::uint16_t trans;
    std::function<std::uint16_t(QuorvexNET::Quorvex &)> call;
    Bytes frame;
  };
  // 0x12345678 goes out as 12 34 56 78 with `trans` 1 and as 56 78 12 34 with 0. For a double, 1
  // swaps words only within each 32-bit half, and the low half still goes first: 1.0 (3FF0 0000
  // 0000 0000) gives 0000 0000 3FF0 0000. WriteMaskReg takes the masked bits from the value and
  // the rest from the image: (0xABCD & ~0x00F0) | (0x1234 & 0x00F0) = 0xAB3D.
  const Case cases[] = {
      {"WriteReg", 1, [](auto &q) { return q.WriteReg(1, 100, 0x1234); },
       {0, 0, 0, 0, 0, 6, 1, 6, 0x00, 0x64, 0x12, 0x34}},
      {"WriteULong high first", 1, [](auto &q) { return q.WriteULong(1, 10, 0x12345678); },
       {0, 0, 0, 0, 0, 11, 1, 0x10, 0, 10, 0, 2, 4, 0x12, 0x34, 0x56, 0x78}},
      {"WriteULong low first", 0, [](auto &q) { return q.WriteULong(1, 10, 0x12345678); },
       {0, 0, 0, 0, 0, 11, 1, 0x10, 0, 10, 0, 2, 4, 0x56, 0x78, 0x12, 0x34}},
      {"WriteFloat high first", 2, [](auto &q) { return q.WriteFloat(1, 10, 1.0f); },
       {0, 0, 0, 0, 0, 11, 1, 0x10, 0, 10, 0, 2, 4, 0x3F, 0x80, 0x00, 0x00}},
      {"WriteFloat low first", 0, [](auto &q) { return q.WriteFloat(1, 10, 1.0f); },
       {0, 0, 0, 0, 0, 11, 1, 0x10, 0, 10, 0, 2, 4, 0x00, 0x00, 0x3F, 0x80}},
      {"WriteDouble high first", 1, [](auto &q) { return q.WriteDouble(1, 20, 1.0); },
       {0, 0, 0, 0, 0, 15, 1, 0x10, 0, 20, 0, 4, 8, 0, 0, 0, 0, 0x3F, 0xF0, 0, 0}},
      {"WriteDouble low first", 0, [](auto &q) { return q.WriteDouble(1, 20, 1.0); },
       {0, 0, 0, 0, 0, 15, 1, 0x10, 0, 20, 0, 4, 8, 0, 0, 0, 0, 0, 0, 0x3F, 0xF0}},
      {"WriteBit sets bit 8 of the image word", 1, [](auto &q) { return q.WriteBit(1, 30, 8, 1); },
       {0, 0, 0, 0, 0, 6, 1, 6, 0, 30, 0x01, 0xFF}},
      {"WriteBit clears bit 0", 1, [](auto &q) { return q.WriteBit(1, 30, 0, 0); },
       {0, 0, 0, 0, 0, 6, 1, 6, 0, 30, 0x00, 0xFE}},
      {"WriteBit 16 sends the word unchanged", 1, [](auto &q) { return q.WriteBit(1, 30, 16, 1); },
       {0, 0, 0, 0, 0, 6, 1, 6, 0, 30, 0x00, 0xFF}},
      {"WriteMaskReg", 1, [](auto &q) { return q.WriteMaskReg(1, 31, 0x00F0, 0x1234); },
       {0, 0, 0, 0, 0, 6, 1, 6, 0, 31, 0xAB, 0x3D}},
      {"UpdateRegs sends the image words", 0, [](auto &q) { return q.UpdateRegs(1, 40, 3); },
       {0, 0, 0, 0, 0, 13, 1, 0x10, 0, 40, 0, 3, 6, 0x01, 0x02, 0xA0, 0xB0, 0x00, 0x07}},
  };
  FaultServer server([](ServerConn &c) {
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame()) c.send(normal_reply(f));
  });
  connect(server);
  // The image words that WriteBit, WriteMaskReg and UpdateRegs start from.
  const std::pair<std::uint16_t, std::uint16_t> image[] = {
      {30, 0x00FF}, {31, 0xABCD}, {40, 0x0102}, {41, 0xA0B0}, {42, 0x0007}};
  for (auto [reg, v] : image) q.SetReg(reg, v);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Set for each case, as the order stays in force until changed and the cases mix both.
    q.TransTwoRegs(k.trans);
    EXPECT_EQ(k.call(q), 2);
    const auto frames = server.frames();
    // Only guards back(). After the first case, a call that sent nothing or sent twice shows up in
    // expect_frame as an id that did not go up by one.
    ASSERT_FALSE(frames.empty());
    expect_frame(frames.back(), k.frame);
    for (auto [reg, v] : image) EXPECT_EQ(q.GetReg(reg), v);  // no write stores into the image
    // Registers 10 and 20 are targets of the long, float and double writes; they were never set,
    // so they must still read 0.
    EXPECT_EQ(q.GetReg(10), 0);
    EXPECT_EQ(q.GetReg(20), 0);
  }
}

// A device that takes only "write multiple registers" refuses function code
// 6 (exception 01). With SetWriteCmd(16) every one-register write reaches it
// as 16 with a count of 1; two or more registers were 16 already.
TEST_F(FramesTest, SetWriteCmd16SendsEveryOneRegisterWriteAsWriteMultiple) {
  // f[7] is the function code, right after the seven header bytes. Since 6 is refused here, a
  // result of 2 below also proves that 16 was sent.
  FaultServer server([](ServerConn &c) {
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame())
      c.send(f.size() > 7 && f[7] == 6 ? exception_reply(f, 1) : normal_reply(f));
  });
  connect(server);
  q.SetReg(30, 0x00FF);
  q.SetReg(31, 0xABCD);
  q.SetReg(40, 0x0102);

  EXPECT_EQ(q.GetWriteCmd(), 6);
  EXPECT_EQ(q.WriteReg(1, 1, 3), 1) << "function code 6, refused";
  EXPECT_EQ(q.LastException(), 1);

  // Only 6 and 16 are taken; anything else, even the neighbours 15 and 17, leaves the setting
  // alone.
  for (const std::uint8_t ignored : {0, 3, 15, 17, 255}) {
    q.SetWriteCmd(ignored);
    // int{} makes a failure print the number; a uint8_t would be streamed as a character.
    EXPECT_EQ(q.GetWriteCmd(), 6) << int{ignored};
  }
  q.SetWriteCmd(16);
  EXPECT_EQ(q.GetWriteCmd(), 16);

  const std::uint16_t one = 0xBEEF, two[] = {0x000A, 0x0102};
  // One register as a multiple write has length 7 + 2 = 9 and byte count 2. The values match those
  // sent with code 6, such as 0x00FF with bit 8 set giving 0x01FF.
  const FrameCase cases[] = {
      {"WriteReg", [](auto &q) { EXPECT_EQ(q.WriteReg(1, 1, 3), 2); },
       {0, 0, 0, 0, 0, 9, 1, 0x10, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x03}},
      {"WriteRegs of 1", [&](auto &q) { EXPECT_EQ(q.WriteRegs(9, 0x0203, 1, &one), 2); },
       {0, 0, 0, 0, 0, 9, 9, 0x10, 0x02, 0x03, 0x00, 0x01, 0x02, 0xBE, 0xEF}},
      {"UpdateRegs of 1", [](auto &q) { EXPECT_EQ(q.UpdateRegs(1, 40, 1), 2); },
       {0, 0, 0, 0, 0, 9, 1, 0x10, 0x00, 40, 0x00, 0x01, 0x02, 0x01, 0x02}},
      {"WriteBit", [](auto &q) { EXPECT_EQ(q.WriteBit(1, 30, 8, 1), 2); },
       {0, 0, 0, 0, 0, 9, 1, 0x10, 0x00, 30, 0x00, 0x01, 0x02, 0x01, 0xFF}},
      {"WriteMaskReg", [](auto &q) { EXPECT_EQ(q.WriteMaskReg(1, 31, 0x00F0, 0x1234), 2); },
       {0, 0, 0, 0, 0, 9, 1, 0x10, 0x00, 31, 0x00, 0x01, 0x02, 0xAB, 0x3D}},
      {"WriteRegs of 2 as before", [&](auto &q) { EXPECT_EQ(q.WriteRegs(1, 1, 2, two), 2); },
       {0, 0, 0, 0, 0, 0x0B, 1, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02}},
  };
  for (const FrameCase &k : cases) {
    SCOPED_TRACE(k.name);
    k.call(q);
    const auto frames = server.frames();
    ASSERT_FALSE(frames.empty());
    // The refused WriteReg above was not passed in, so the id sequence starts with the first case
    // here.
    expect_frame(frames.back(), k.frame);
  }

  // A connect keeps the setting; 6 goes back to the single-register code.
  connect(server);
  // Unlike the read function code, which a connect puts back to 3.
  EXPECT_EQ(q.GetWriteCmd(), 16);
  q.SetWriteCmd(6);
  // The refusal is the proof that code 6 is on the wire again.
  EXPECT_EQ(q.WriteReg(1, 1, 3), 1);
  EXPECT_EQ(q.LastException(), 1);
}

// Two WriteBit calls with no read between both start from the image's word.
TEST_F(FramesTest, WriteBitStartsFromTheImageEveryTime) {
  FaultServer server([](ServerConn &c) {
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame()) c.send(normal_reply(f));
  });
  connect(server);
  EXPECT_EQ(q.WriteBit(1, 5, 0, 1), 2);
  EXPECT_EQ(q.WriteBit(1, 5, 1, 1), 2);
  const auto frames = server.frames();
  // Two frames and no more: no write may read the register first, and the indexing below needs
  // both.
  ASSERT_EQ(frames.size(), 2u);
  // Offset 10 skips the 7 header bytes, the function code and the 2 address bytes, which leaves
  // the register value.
  EXPECT_EQ(Bytes(frames[0].begin() + 10, frames[0].end()), (Bytes{0x00, 0x01}));
  // 0x0002 and not 0x0003: the second call does not know of bit 0. To set both bits, a caller must
  // update the image in between, for example with SetReg.
  EXPECT_EQ(Bytes(frames[1].begin() + 10, frames[1].end()), (Bytes{0x00, 0x02}));
  EXPECT_EQ(q.GetReg(5), 0);
}

}  // namespace
}  // namespace qvx::test

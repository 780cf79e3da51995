// The library against a Modbus TCP server that sends garbage, broken MBAP
// lengths, floods of stale replies and resets part-way through a reply.
// Through the public class, judged by the protocol oracle: no crash, nothing
// stored but the registers of this request's exact reply, never 2 for
// anything else, and it works again after the next request or a reconnect.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/master_state.hpp"
#include "core/register_image.hpp"
#include "hostile_server.hpp"
#include "quorvex/quorvex.hpp"
#include "support/fresh_state.hpp"
#include "support/reply_oracle.hpp"

namespace qvx::test {
namespace {

using Clock = std::chrono::steady_clock;
using After = HostileServer::After;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kStart = 0;
constexpr std::uint16_t kCount = 10;

std::uint16_t tid_of(const Request &req) { return be16(req.frame.data()); }

Bytes mbap(std::uint8_t fc, const Bytes &rest, std::uint16_t tid) {
  const std::size_t length = 2 + rest.size();  // unit id, function code, the rest
  Bytes f{static_cast<std::uint8_t>(tid >> 8), static_cast<std::uint8_t>(tid), 0, 0,
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 1, fc};
  f.reserve(6 + length);  // without it GCC 12 at -O3 warns falsely (-Warray-bounds) in the insert
  f.insert(f.end(), rest.begin(), rest.end());
  return f;
}

// Replies to requests that are not the one outstanding (`req`): other
// transaction ids, some of them read replies of just the right shape.
Bytes stale_frame(const Request &req, std::size_t i) {
  const auto tid = static_cast<std::uint16_t>(tid_of(req) + 1 + i % 60000);
  switch (i % 4) {
    case 0: return mbap(6, {0x00, 0x01, 0x00, 0x03}, tid);
    case 1: return mbap(16, {0x00, 0x01, 0x00, 0x02}, tid);
    case 2: return mbap(4, {0x04, 0xDE, 0xAD, 0xBE, 0xEF}, tid);
    default: {
      Bytes regs{static_cast<std::uint8_t>(2 * kCount)};
      for (std::uint16_t k = 0; k < 2 * kCount; ++k) regs.push_back(0xEE);
      return mbap(req.fc(), regs, tid);
    }
  }
}

class HostileTcp : public FreshState {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    ASSERT_NE(server.port(), 0);
    for (std::size_t i = 0; i < kImageWords; ++i) MBRegsArea[i] = static_cast<std::uint16_t>(0xA5A5 ^ i);
    std::memcpy(before.data(), MBRegsArea, sizeof MBRegsArea);
    ASSERT_EQ(q.ConnectIP("127.0.0.1", server.port()), 1);
  }

  // One read: the sending call if the cycle is in its sending phase, then
  // the collecting call, whose result is returned.
  std::uint16_t read(std::uint16_t start = kStart, std::uint16_t count = kCount) {
    if (master.mbstate == 0) {
      const std::uint16_t sent = q.RefreshRead(1, start, count);
      if (sent != 0) return sent;
    }
    return q.RefreshRead(1, start, count);
  }

  bool image_unchanged() const { return std::memcmp(before.data(), MBRegsArea, sizeof MBRegsArea) == 0; }

  // Exactly the reply's registers are in the image and nothing else changed.
  void expect_stored(std::span<const std::uint8_t> regs, std::uint16_t start) {
    std::vector<std::uint16_t> want(before.begin(), before.end());
    for (std::size_t i = 0; i + 1 < regs.size(); i += 2) want[start + i / 2] = be16(&regs[i]);
    EXPECT_EQ(std::memcmp(want.data(), MBRegsArea, sizeof MBRegsArea), 0) << "image differs from the reply";
    std::memcpy(before.data(), MBRegsArea, sizeof MBRegsArea);
  }

  // A proper exchange succeeds on the connection as it stands.
  void expect_works(std::uint16_t start = 20) {
    ASSERT_EQ(read(start, kCount), 2);
    for (std::uint16_t i = 0; i < kCount; ++i)
      ASSERT_EQ(MBRegsArea[start + i], proper_value(static_cast<std::uint16_t>(start + i)));
    std::memcpy(before.data(), MBRegsArea, sizeof MBRegsArea);
  }

  // ... and after a reconnect.
  void expect_works_after_reconnect() {
    q.Disconnect();
    ASSERT_EQ(q.ConnectIP("127.0.0.1", server.port()), 1);
    expect_works();
  }

  HostileServer server;
  QuorvexNET::Quorvex q;
  std::vector<std::uint16_t> before = std::vector<std::uint16_t>(kImageWords);
};

TEST_F(HostileTcp, RandomBytesAreNeverTakenForAReply) {
  std::mt19937 rng(20240611);
  int stored = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    Bytes junk(rng() % 4 == 0 ? rng() % 600 : rng() % 40);
    for (auto &b : junk) b = static_cast<std::uint8_t>(rng());
    // Every other round the junk sits in a frame of this request's
    // transaction with a plausible header, so that it reaches the reply
    // checks and not only the framing; now and then it is even exact.
    const bool framed = round % 2 == 1;
    const bool exact = framed && rng() % 8 == 0;
    const std::uint8_t fc = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0x83 : rng() % 3 == 0 ? 3 : rng());
    if (exact) junk.resize(1 + 2 * kCount), junk[0] = 2 * kCount;
    const bool reset = rng() % 2;
    std::mutex mu;  // what the server thread sent, for the oracle
    Bytes sent;
    std::uint16_t tid = 0;
    server.next([&, framed, exact, fc, reset](int fd, const Request &req) {
      Bytes b;
      {
        std::lock_guard<std::mutex> lock(mu);
        tid = tid_of(req);
        sent = b = framed ? mbap(exact ? 3 : fc, junk, tid) : junk;
      }
      HostileServer::send_all(fd, b);
      return reset ? After::Reset : After::Close;
    });
    const std::uint16_t r = read();
    std::lock_guard<std::mutex> lock(mu);
    const oracle::Asked asked = oracle::read(oracle::Link::Tcp, 1, 3, kStart, kCount, tid);
    const oracle::TcpCall call = oracle::judge_tcp_call(asked, sent);
    const bool reply = call.decided && call.judged.verdict == oracle::Verdict::Accept;
    if (r == 2) {
      ASSERT_TRUE(reply) << "2 for bytes that hold no exact reply to this request";
      expect_stored(call.judged.regs, kStart);
      ++stored;
    } else {
      ASSERT_FALSE(reply) << "this request's exact reply was not taken";
      ASSERT_TRUE(image_unchanged());
    }
    expect_works_after_reconnect();
  }
  RecordProperty("stored", stored);
}

TEST_F(HostileTcp, BrokenMbapLengths) {
  struct Row { std::uint16_t length; bool drops; };
  // 0 and 1 hold no function code; 2 holds one and nothing else (refused
  // but framed, so the connection stands); 65535 cannot fit any reply area.
  // Each frame carries the request's transaction id.
  const Row rows[] = {{0, true}, {1, true}, {2, false}, {65535, true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << "length " << row.length);
    server.next([row](int fd, const Request &req) {
      Bytes frame{req.frame[0], req.frame[1], 0, 0, static_cast<std::uint8_t>(row.length >> 8),
                  static_cast<std::uint8_t>(row.length), 1};
      if (row.length >= 2) frame.push_back(3);
      HostileServer::send_all(fd, frame);
      return After::Keep;  // the library alone decides what to do with the stream
    });
    const auto t0 = Clock::now();
    EXPECT_EQ(read(), 1);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500)) << "waited for bytes that cannot come";
    EXPECT_TRUE(image_unchanged());
    EXPECT_EQ(master.ConnectSocket == platform::kNoSocket, row.drops);
    if (row.drops) {
      expect_works_after_reconnect();
    } else {
      expect_works();
    }
  }
}

TEST_F(HostileTcp, FloodOfStaleRepliesBeforeTheReply) {
  server.next([](int fd, const Request &req) {
    Bytes all;
    for (std::size_t i = 0; i < 3000; ++i) {
      const Bytes f = stale_frame(req, i);
      all.insert(all.end(), f.begin(), f.end());
    }
    const Bytes reply = proper_reply(req);
    all.insert(all.end(), reply.begin(), reply.end());
    return HostileServer::send_all(fd, all) ? After::Keep : After::Close;
  });
  expect_works(kStart);
  expect_works(40);  // the stream is still aligned: the next reply is the next read's
}

TEST_F(HostileTcp, EndlessFloodOfStaleRepliesGivesUp) {
  server.next([](int fd, const Request &req) {
    const auto end = Clock::now() + std::chrono::seconds(6);
    for (std::size_t i = 0; Clock::now() < end; ++i)
      if (!HostileServer::send_all(fd, stale_frame(req, i))) break;  // the client hung up
    return After::Close;
  });
  const auto t0 = Clock::now();
  EXPECT_EQ(read(), 1);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(image_unchanged());
  expect_works_after_reconnect();
}

TEST_F(HostileTcp, ResetAtEveryOffsetOfAReadReply) {
  const std::size_t whole = 9 + 2 * kCount;
  for (std::size_t k = 0; k < whole; ++k) {
    SCOPED_TRACE(testing::Message() << "reset after " << k << " bytes");
    server.next([k](int fd, const Request &req) {
      HostileServer::send_all(fd, proper_reply(req).data(), k);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return After::Reset;
    });
    ASSERT_EQ(read(), 1);
    ASSERT_TRUE(image_unchanged());
    expect_works_after_reconnect();
  }
}

TEST_F(HostileTcp, ResetAtEveryOffsetOfAWriteReply) {
  const std::uint16_t values[2] = {7, 8};
  for (const std::uint16_t count : {1, 2}) {
    for (std::size_t k = 0; k < 12; ++k) {
      SCOPED_TRACE(testing::Message() << count << " registers, reset after " << k << " bytes");
      server.next([k](int fd, const Request &req) {
        HostileServer::send_all(fd, proper_reply(req).data(), k);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return After::Reset;
      });
      const std::uint16_t r = count == 1 ? q.WriteReg(1, 5, values[0]) : q.WriteRegs(1, 5, 2, values);
      ASSERT_NE(r, 2);
      ASSERT_TRUE(image_unchanged());
      if (master.ConnectSocket == platform::kNoSocket) {
        ASSERT_EQ(q.ConnectIP("127.0.0.1", server.port()), 1);
      }
      ASSERT_EQ(q.WriteReg(1, 5, 9), 2);
    }
  }
  expect_works();
}

}  // namespace
}  // namespace qvx::test

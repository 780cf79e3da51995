// Many TCP clients at once: each has its own buffers in the simulator, so no
// client's slowness, silence or greed delays another's reply, and a client
// past --max-clients closes the one that has been quiet longest.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "modbus_client.hpp"
#include "raw_peer.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kMaxClients = 16;
// Far above a loopback round trip on a loaded two-core machine, far below
// the 0.45 s a dribbled byte used to cost every other client.
constexpr auto kNoStall = 250ms;

// Reads with a libmodbus client until `stop`; the longest round trip seen.
Clock::duration poll_until(modbus_t *c, const std::atomic<bool> &stop, int &polls) {
  Clock::duration worst{};
  while (!stop) {
    std::uint16_t v = 0;
    const auto t0 = Clock::now();
    EXPECT_EQ(modbus_read_registers(c, 77, 1, &v), 1) << modbus_strerror(errno);
    worst = std::max(worst, Clock::now() - t0);
    EXPECT_EQ(v, 77);
    ++polls;
    std::this_thread::sleep_for(20ms);
  }
  return worst;
}

TEST(SimClients, ADribblingClientDelaysNoOther) {
  auto sim = SimProcess::tcp();
  ASSERT_TRUE(sim);
  Fd slow = tcp_connect(sim->port());
  ModbusClient fast = tcp_client(sim->port());
  ASSERT_TRUE(slow && fast);

  const Bytes request = mbap(0x0102, 1, pdu_u16(3, 300, 2));
  std::atomic<bool> done{false};
  std::thread dribbler([&] {
    // Half the frame a byte at a time, 0.45 s apart, then the rest at once.
    for (std::size_t i = 0; i < 6; ++i) {
      send_all(slow.get(), {request[i]});
      std::this_thread::sleep_for(450ms);
    }
    send_all(slow.get(), Bytes(request.begin() + 6, request.end()));
    done = true;
  });
  int polls = 0;
  const auto worst = poll_until(fast.get(), done, polls);
  dribbler.join();
  EXPECT_LT(worst, kNoStall) << "the fastest client waited on the dribbling one";
  EXPECT_GT(polls, 20);
  // The dribbled request itself is answered whole.
  EXPECT_EQ(hex(recv_n(slow.get(), 13)), hex(holding_reply(0x0102, 300, 2)));
}

TEST(SimClients, AClientThatDoesNotReadItsRepliesDelaysNoOther) {
  auto sim = SimProcess::tcp();
  ASSERT_TRUE(sim);
  // A small receive buffer, so the simulator's replies back up quickly.
  Fd greedy = tcp_connect(sim->port(), "127.0.0.1", 4096);
  ASSERT_TRUE(greedy);
  const int small = 4096;  // and a small send buffer, so it fills soon after
  setsockopt(greedy.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  fcntl(greedy.get(), F_SETFL, O_NONBLOCK);

  // Requests for 125 registers (259-byte replies) until the socket takes no
  // more; what did not fit of the last one goes out once replies are read.
  int sent = 0;
  Bytes rest;
  const auto until = Clock::now() + 5s;
  while (rest.empty() && Clock::now() < until) {
    const Bytes req = mbap(std::uint16_t(sent), 1, pdu_u16(3, 1, 125));
    const ssize_t n = send(greedy.get(), req.data(), req.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      std::this_thread::sleep_for(10ms);
      if (send(greedy.get(), req.data(), 1, MSG_NOSIGNAL) != 1) continue;  // not yet full to the last byte
      rest.assign(req.begin() + 1, req.end());
    } else {
      ASSERT_GT(n, 0);
      rest.assign(req.begin() + n, req.end());
    }
    ++sent;
  }
  ASSERT_FALSE(rest.empty()) << "the socket never filled";
  std::this_thread::sleep_for(100ms);  // let the simulator reach its full output

  ModbusClient other = tcp_client(sim->port());
  ASSERT_TRUE(other);
  std::atomic<bool> stop{false};
  std::thread timer([&] {
    std::this_thread::sleep_for(500ms);
    stop = true;
  });
  int polls = 0;
  const auto worst = poll_until(other.get(), stop, polls);
  timer.join();
  EXPECT_LT(worst, kNoStall);

  // Nothing of the greedy client's was lost: every reply, in order.
  fcntl(greedy.get(), F_SETFL, 0);
  std::thread finish([&] { send_all(greedy.get(), rest); });
  int got_in_order = 0;
  for (; got_in_order < sent; ++got_in_order) {
    const Bytes got = recv_n(greedy.get(), 259);
    if (got.size() != 259 || (got[0] << 8 | got[1]) != (got_in_order & 0xFFFF)) break;
  }
  EXPECT_EQ(got_in_order, sent) << "replies lost or out of order";
  shutdown(greedy.get(), SHUT_RDWR);  // frees the sending thread should it still wait
  finish.join();
}

TEST(SimClients, IdleClientsPastTheLimitCloseTheLongestQuietFirst) {
  auto sim = SimProcess::tcp({.extra = {"--max-clients", std::to_string(kMaxClients)}});
  ASSERT_TRUE(sim);
  // Connected one after another, so the simulator accepts them in this order.
  std::vector<Fd> idle;
  for (int i = 0; i < kMaxClients; ++i) {
    idle.push_back(tcp_connect(sim->port()));
    ASSERT_TRUE(idle.back());
  }
  auto answered = [](const Fd &c, std::uint16_t addr) {
    return send_all(c.get(), mbap(addr, 1, pdu_u16(3, addr, 1))) &&
           hex(recv_n(c.get(), 11)) == hex(holding_reply(addr, addr, 1));
  };

  // One past the limit is served, and the first idle client is closed for it.
  ModbusClient late = tcp_client(sim->port());
  ASSERT_TRUE(late);
  std::uint16_t v = 0;
  ASSERT_EQ(modbus_read_registers(late.get(), 5, 1, &v), 1) << modbus_strerror(errno);
  EXPECT_EQ(v, 5);
  EXPECT_TRUE(closed_within(idle[0].get(), 2s));

  // A client that speaks is no longer the quietest, however early it came.
  EXPECT_TRUE(answered(idle[1], 41));
  Fd later = tcp_connect(sim->port());
  ASSERT_TRUE(later);
  EXPECT_TRUE(answered(later, 42));
  EXPECT_TRUE(closed_within(idle[2].get(), 2s));
  EXPECT_FALSE(closed_within(idle[3].get(), 100ms));
  EXPECT_TRUE(answered(idle[1], 43));
  EXPECT_TRUE(answered(idle[kMaxClients - 1], 44));
  ASSERT_EQ(modbus_read_registers(late.get(), 6, 1, &v), 1);
}

TEST(SimClients, PipelinedRequestsAreAnsweredInOrder) {
  auto sim = SimProcess::tcp();
  ASSERT_TRUE(sim);
  Fd c = tcp_connect(sim->port());
  ASSERT_TRUE(c);
  // Three requests and the first half of a fourth in one write.
  Bytes burst;
  for (std::uint16_t tid = 1; tid <= 4; ++tid) {
    const Bytes r = mbap(tid, 1, pdu_u16(3, std::uint16_t(10 * tid), 1));
    burst.insert(burst.end(), r.begin(), r.end());
  }
  const Bytes tail(burst.end() - 6, burst.end());
  burst.resize(burst.size() - 6);
  ASSERT_TRUE(send_all(c.get(), burst));
  for (std::uint16_t tid = 1; tid <= 3; ++tid)
    EXPECT_EQ(hex(recv_n(c.get(), 11)), hex(holding_reply(tid, std::uint16_t(10 * tid), 1)));
  EXPECT_TRUE(recv_n(c.get(), 1, 100ms).empty()) << "answered half a request";
  ASSERT_TRUE(send_all(c.get(), tail));
  EXPECT_EQ(hex(recv_n(c.get(), 11)), hex(holding_reply(4, 40, 1)));
}

}  // namespace
}  // namespace qvx::test

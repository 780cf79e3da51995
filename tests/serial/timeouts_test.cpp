// The read and write time-outs of the port, on a pty where bytes cross at
// once. Bounds are generous: the lower ones show which rule ended a read,
// the upper ones only that it ended.
#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/platform.hpp"
#include "serial/serial_fixture.hpp"

namespace qvx::test {
namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

struct Chunk {
  int at_ms;  // after the read began
  Bytes bytes;
};

struct ReadCase {
  const char *what;
  std::size_t n;
  std::vector<Chunk> script;
  std::size_t min_bytes, max_bytes;
  long min_ms, max_ms;
};

Bytes ramp(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i + 1);
  return b;
}

std::vector<Chunk> trickle(int every_ms, int until_ms) {
  std::vector<Chunk> s;
  for (int t = 0; t <= until_ms; t += every_ms) s.push_back({t, {0xA5}});
  return s;
}

// One read of `n` bytes into `buf` as the case runs: the plain read, or the
// paced one (with room for more than it wants).
using ReadFn = std::function<std::size_t(platform::DevHandle, std::uint8_t *, std::size_t)>;

// A paced read at 9600 baud, the bytes counted from when it starts, with the
// plain read's limits: n + 100 ms in all, 100 ms after the last byte.
std::size_t paced_read_9600(platform::DevHandle h, std::uint8_t *buf, std::size_t n) {
  platform::LinePace pace{1042, platform::now_us()};
  std::uint64_t last_byte = 0;
  return platform::serial_read_paced(h, buf, 1024, n, platform::now_ms() + n + 100, &last_byte, pace);
}

class SerialTimeouts : public SerialLine {
 protected:
  void run_cases(const ReadFn &read);
};

// The paced read sleeps at most 25 ms at a time and counts the bytes it
// then finds as come at its end, so its interval may end up to 25 ms late:
// the bounds below leave room for that.
void SerialTimeouts::run_cases(const ReadFn &read) {
  const ReadCase cases[] = {
      {"nothing arrives: N + 100 ms", 10, {}, 0, 0, 105, 400},
      // N = 200 gives a total limit of 300 ms, so ending by count shows
      // plainly even when the feeder thread runs late on a loaded machine.
      {"all N arrive: at once", 200, {{30, ramp(200)}}, 200, 200, 25, 250},
      {"5 of 10: 100 ms after the fifth", 10, {{0, ramp(5)}}, 5, 5, 95, 400},
      // The interval restarts with every byte: 100 ms after the last of five
      // bytes 60 ms apart, long before the total limit of 1100 ms.
      {"5 spaced bytes", 1000, {{0, {1}}, {60, {2}}, {120, {3}}, {180, {4}}, {240, {5}}}, 5, 5, 330, 800},
      // Bytes keep coming 20 ms apart: only the total limit ends the read.
      {"steady trickle: N + 100 ms", 10, trickle(20, 600), 1, 9, 105, 300},
      // The interval starts with the first byte, so a byte after the total
      // limit finds the read already over.
      {"first byte too late", 10, {{250, {1}}}, 0, 0, 105, 240},
  };
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.what);
    peer->take_all(0);
    const Clock::time_point t0 = Clock::now();
    std::thread feeder([&] {
      for (const Chunk &ch : c.script) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(ch.at_ms));
        peer->send(ch.bytes);
      }
    });
    std::uint8_t buf[1024] = {};
    const std::size_t got = read(master.PortHandle, buf, c.n);
    const long took = ms_since(t0);
    feeder.join();
    EXPECT_GE(got, c.min_bytes);
    EXPECT_LE(got, c.max_bytes);
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
    // Drain what came after, so the next case starts on an empty line.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (platform::serial_read(master.PortHandle, buf, 1) == 1) {
    }
  }
}

TEST_F(SerialTimeouts, EndByCountIntervalOrTotal) { run_cases(platform::serial_read); }

TEST_F(SerialTimeouts, PacedReadEndsByTheSameRules) { run_cases(paced_read_9600); }

// The paced read: what has come beyond the bytes wanted is taken too, up to
// the room given; a line so slow that the reply cannot be in before the
// limit still ends at the limit; a line whose VMIN is 0 (as another program
// may leave it) reads the same.
TEST_F(SerialTimeouts, PacedReadTakesWhatIsThereAndKeepsItsLimit) {
  std::uint8_t buf[64] = {};
  peer->send({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::uint64_t last_byte = 0;
  platform::LinePace pace{87, platform::now_us()};
  EXPECT_EQ(platform::serial_read_paced(master.PortHandle, buf, 8, 5, platform::now_ms() + 500, &last_byte, pace), 8u);
  EXPECT_EQ(buf[7], 8);
  EXPECT_NE(last_byte, 0u);
  EXPECT_EQ(platform::serial_read_paced(master.PortHandle, buf, sizeof buf, 4, platform::now_ms() + 500, &last_byte, pace),
            4u);
  EXPECT_EQ(buf[0], 9);

  // 100 ms a character: ten cannot come within 110 ms, and nothing comes.
  const Clock::time_point t0 = Clock::now();
  pace = {100000, platform::now_us()};
  last_byte = 0;
  EXPECT_EQ(platform::serial_read_paced(master.PortHandle, buf, sizeof buf, 10, platform::now_ms() + 110, &last_byte, pace),
            0u);
  EXPECT_GE(ms_since(t0), 105);
  EXPECT_LE(ms_since(t0), 400);

  termios t{};
  ASSERT_EQ(::tcgetattr(master.PortHandle, &t), 0);
  t.c_cc[VMIN] = 0;
  ASSERT_EQ(::tcsetattr(master.PortHandle, TCSANOW, &t), 0);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    peer->send({7, 7, 7});
  });
  pace = {87, platform::now_us()};
  last_byte = 0;
  EXPECT_EQ(platform::serial_read_paced(master.PortHandle, buf, sizeof buf, 3, platform::now_ms() + 500, &last_byte, pace),
            3u);
  late.join();
}

// A read that wants only a frame's head but is told how long the reply is
// sleeps until all of it can have come, and takes it in that one wake-up.
TEST_F(SerialTimeouts, PacedReadOfAHeadSleepsTowardsTheWholeReply) {
  std::uint8_t buf[64] = {};
  std::thread rest([&] {
    peer->send({1, 2, 3});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peer->send({4, 5, 6, 7, 8, 9, 10, 11, 12});
  });
  // 5 ms a character: the head can be in at 10 ms, the twelfth byte not
  // before 55 ms.
  platform::LinePace pace{5000, platform::now_us(), 12};
  std::uint64_t last_byte = 0;
  EXPECT_EQ(platform::serial_read_paced(master.PortHandle, buf, sizeof buf, 3, platform::now_ms() + 500, &last_byte, pace),
            12u);
  EXPECT_EQ(buf[11], 12);
  EXPECT_EQ(pace.expect, 0u);
  rest.join();
}

// Bytes that arrive after a read ended, or beyond what it asked for, are the
// first bytes of the next read.
TEST_F(SerialTimeouts, LateAndSurplusBytesWaitForTheNextRead) {
  std::uint8_t buf[16] = {};
  const Clock::time_point t0 = Clock::now();
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    peer->send({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  });
  EXPECT_EQ(platform::serial_read(master.PortHandle, buf, 10), 0u);  // ends after ~110 ms
  EXPECT_LT(ms_since(t0), 400);
  late.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(platform::serial_read(master.PortHandle, buf, 10), 10u);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[9], 10);
  ASSERT_EQ(platform::serial_read(master.PortHandle, buf, 10), 2u);
  EXPECT_EQ(buf[0], 11);
  EXPECT_EQ(buf[1], 12);
}

// Nobody reads the far end: the queues fill, and a write gives up after
// N + 100 ms instead of hanging.
TEST_F(SerialTimeouts, WriteOnAStalledLineEndsAtItsLimit) {
  std::vector<std::uint8_t> chunk(256, 0x55);
  long slowest = 0;
  for (int i = 0; i < 4000 && slowest < 150; ++i) {
    const Clock::time_point t0 = Clock::now();
    platform::serial_write(master.PortHandle, chunk.data(), chunk.size());
    slowest = std::max(slowest, ms_since(t0));
  }
  EXPECT_GE(slowest, 150) << "the queues never filled";
  EXPECT_LE(slowest, 356 + 400);
}

TEST(SerialTimeoutsNoPort, ReadAndWriteWithoutAPortReturnAtOnce) {
  std::uint8_t buf[10] = {};
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(platform::serial_read(platform::kNoHandle, buf, sizeof buf), 0u);
  platform::serial_write(platform::kNoHandle, buf, sizeof buf);
  EXPECT_LT(ms_since(t0), 50);
}

}  // namespace
}  // namespace qvx::test

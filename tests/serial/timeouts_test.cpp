// The read and write time-outs of the port, on a pty where bytes cross at
// once. Bounds are generous: the lower ones show which rule ended a read,
// the upper ones only that it ended.
#include <gtest/gtest.h>

#include <chrono>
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

using SerialTimeouts = SerialLine;

TEST_F(SerialTimeouts, EndByCountIntervalOrTotal) {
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
    const std::size_t got = platform::serial_read(master.PortHandle, buf, c.n);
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

// The rest of the data model over TCP: coils, discrete inputs, the mask write
// (22), read/write in one exchange (23), device identification (43/14) and
// what the simulator does with functions and frames it does not serve.
#include <gtest/gtest.h>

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

constexpr auto kPrompt = 400ms;  // well inside libmodbus's 0.5 s exception sleep

bool coil_at_load(int i) { return i % 3 == 0; }
bool input_at_load(int i) { return (i & 1) != 0; }

class SimData : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = SimProcess::tcp();
    ASSERT_TRUE(sim_);
    client_ = tcp_client(sim_->port());
    ASSERT_TRUE(client_);
  }
  // One request on a raw connection and its whole reply (header first, then
  // as many bytes as its length field says).
  Bytes exchange(const Bytes &request) {
    if (!raw_) raw_ = tcp_connect(sim_->port());
    EXPECT_TRUE(send_all(raw_.get(), request));
    Bytes head = recv_n(raw_.get(), 6);
    if (head.size() < 6) return head;
    const Bytes rest = recv_n(raw_.get(), static_cast<std::size_t>((head[4] << 8) | head[5]));
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  }

  std::unique_ptr<SimProcess> sim_;
  ModbusClient client_;
  Fd raw_;
};

TEST_F(SimData, ReadsBitsAtOddCountsAndAtTheTableEnd) {
  struct Row { int fc, addr, count; };
  // Discrete inputs 1000-1015 are live; the rows keep clear of them.
  const Row rows[] = {
      {1, 0, 1}, {1, 0, 7}, {1, 0, 8}, {1, 1, 9}, {1, 0, 2000}, {1, 65527, 8}, {1, 65534, 1},
      {2, 0, 1}, {2, 3, 7}, {2, 0, 8}, {2, 0, 9}, {2, 2000, 2000}, {2, 65526, 9}, {2, 65534, 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "fc " << r.fc << " addr " << r.addr << " count " << r.count);
    std::vector<std::uint8_t> got(static_cast<std::size_t>(r.count), 0xEE);
    const int n = r.fc == 1 ? modbus_read_bits(client_.get(), r.addr, r.count, got.data())
                            : modbus_read_input_bits(client_.get(), r.addr, r.count, got.data());
    ASSERT_EQ(n, r.count) << modbus_strerror(errno);
    for (int i = 0; i < r.count; ++i) {
      const int a = r.addr + i;
      EXPECT_EQ(got[static_cast<std::size_t>(i)], r.fc == 1 ? coil_at_load(a) : input_at_load(a)) << "at " << a;
    }
  }
  // Past the end, and more than one reply can carry (built by hand: the
  // libmodbus client will not send it).
  std::uint8_t bits[2];
  EXPECT_EQ(modbus_read_bits(client_.get(), 65534, 2, bits), -1);
  EXPECT_EQ(errno, EMBXILADD);
  EXPECT_EQ(modbus_read_input_bits(client_.get(), 65535, 1, bits), -1);
  EXPECT_EQ(errno, EMBXILADD);
  for (std::uint8_t fc : {1, 2}) {
    const auto t0 = Clock::now();
    EXPECT_EQ(hex(exchange(mbap(5, 1, pdu_u16(fc, 0, 2001)))), hex(mbap(5, 1, {std::uint8_t(0x80 | fc), 3})));
    EXPECT_LT(Clock::now() - t0, kPrompt);
  }
}

TEST_F(SimData, CoilWritesAreSeenByEveryClient) {
  modbus_t *c = client_.get();
  ASSERT_EQ(modbus_write_bit(c, 4, 1), 1);
  ASSERT_EQ(modbus_write_bit(c, 6, 0), 1);
  // Nine coils from 101: one whole byte and one bit of the next on the wire.
  const std::uint8_t nine[] = {1, 1, 0, 1, 0, 0, 1, 1, 1};
  ASSERT_EQ(modbus_write_bits(c, 101, 9, nine), 9);
  ASSERT_EQ(modbus_write_bit(c, 65534, 1), 1);

  ModbusClient other = tcp_client(sim_->port());
  ASSERT_TRUE(other);
  std::uint8_t got[12];
  ASSERT_EQ(modbus_read_bits(other.get(), 3, 5, got), 5);
  const std::uint8_t low[] = {1, 1, 0, 0, 0};  // 3 and 6 at load, 4 on, 6 off
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], low[i]) << "coil " << 3 + i;
  ASSERT_EQ(modbus_read_bits(other.get(), 100, 11, got), 11);
  EXPECT_EQ(got[0], coil_at_load(100));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i + 1], nine[i]) << "coil " << 101 + i;
  EXPECT_EQ(got[10], coil_at_load(110));
  ASSERT_EQ(modbus_read_bits(other.get(), 65534, 1, got), 1);
  EXPECT_EQ(got[0], 1);
  ASSERT_EQ(modbus_read_input_bits(other.get(), 4, 1, got), 1);
  EXPECT_EQ(got[0], input_at_load(4));  // discrete inputs are a table of their own
}

TEST_F(SimData, MaskWriteAndReadWriteInOneExchange) {
  modbus_t *c = client_.get();
  // The device computes (current AND and) OR (or AND NOT and).
  const std::uint16_t before = 400, and_mask = 0x00F2, or_mask = 0x0025;
  ASSERT_EQ(modbus_mask_write_register(c, 400, and_mask, or_mask), 1) << modbus_strerror(errno);
  std::uint16_t r[6];
  ASSERT_EQ(modbus_read_registers(c, 400, 1, r), 1);
  EXPECT_EQ(r[0], (before & and_mask) | (or_mask & ~and_mask));

  // The write happens before the read, so an overlapping read sees it.
  const std::uint16_t w[] = {0xA1, 0xA2, 0xA3};
  ASSERT_EQ(modbus_write_and_read_registers(c, 501, 3, w, 499, 6, r), 6) << modbus_strerror(errno);
  const std::uint16_t want[] = {499, 500, 0xA1, 0xA2, 0xA3, 504};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r[i], want[i]) << "register " << 499 + i;
  EXPECT_EQ(modbus_write_and_read_registers(c, 65533, 3, w, 0, 1, r), -1);
  EXPECT_EQ(errno, EMBXILADD);
}

TEST_F(SimData, LiveDiscreteInputsCarryTheCounter) {
  auto read_both = [&](unsigned &bits, std::uint16_t &counter) {
    std::uint8_t b[16];
    ASSERT_EQ(modbus_read_input_bits(client_.get(), 1000, 16, b), 16);
    ASSERT_EQ(modbus_read_registers(client_.get(), 1000, 1, &counter), 1);
    bits = 0;
    for (int i = 0; i < 16; ++i) bits |= unsigned{b[i]} << i;  // lowest bit at 1000
  };
  unsigned a = 0, b = 0;
  std::uint16_t ca = 0, cb = 0;
  read_both(a, ca);
  std::this_thread::sleep_for(1200ms);
  read_both(b, cb);
  // Each pair was read in two requests, so the counter may have moved on by one.
  EXPECT_LE(ca - a, 1u);
  EXPECT_LE(cb - b, 1u);
  EXPECT_GE(b, a + 1);
}

// Stream access gives every object of the category from the one asked for;
// an object the category lacks restarts it at 0; individual access gives one.
TEST_F(SimData, DeviceIdentification) {
  const std::string objects[] = {"Quorvex", "QVX-SIM", QUORVEX_SIM_REVISION, "", "quorvex-sim", "libmodbus slave"};
  struct Row { std::uint8_t code, object; std::vector<int> ids; int exception; };
  const Row rows[] = {
      {1, 0, {0, 1, 2}, 0},       {1, 1, {1, 2}, 0},          {1, 4, {0, 1, 2}, 0},
      {2, 0, {0, 1, 2, 4, 5}, 0}, {2, 4, {4, 5}, 0},          {2, 3, {0, 1, 2, 4, 5}, 0},
      {3, 0, {0, 1, 2, 4, 5}, 0}, {4, 5, {5}, 0},             {4, 2, {2}, 0},
      {4, 3, {}, 2},              {4, 0x80, {}, 2},           {0, 0, {}, 3},  {5, 0, {}, 3},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "read code " << int(r.code) << " object " << int(r.object));
    const Bytes got = exchange(mbap(0x4321, 1, {0x2B, 0x0E, r.code, r.object}));
    if (r.exception != 0) {
      EXPECT_EQ(hex(got), hex(mbap(0x4321, 1, {0xAB, std::uint8_t(r.exception)})));
      continue;
    }
    Bytes want{0x2B, 0x0E, r.code, 0x82, 0x00, 0x00, std::uint8_t(r.ids.size())};
    for (int id : r.ids) {
      const std::string &v = objects[id];
      want.push_back(std::uint8_t(id));
      want.push_back(std::uint8_t(v.size()));
      want.insert(want.end(), v.begin(), v.end());
    }
    EXPECT_EQ(hex(got), hex(mbap(0x4321, 1, want)));
  }
}

TEST_F(SimData, UnknownFunctionsGetIllegalFunctionPromptly) {
  const Bytes pdus[] = {{7}, {8, 0, 0, 0x12, 0x34}, {0x41, 1, 2, 3}, {0x2B, 0x0D, 0, 0}, {0x64}};
  for (const Bytes &pdu : pdus) {
    SCOPED_TRACE(hex(pdu));
    const auto t0 = Clock::now();
    EXPECT_EQ(hex(exchange(mbap(9, 1, pdu))), hex(mbap(9, 1, {std::uint8_t(0x80 | pdu[0]), 1})));
    EXPECT_LT(Clock::now() - t0, kPrompt);
  }
}

TEST_F(SimData, MalformedMbapFrames) {
  // A length field that disagrees with the function's own fields: exception 03.
  Bytes longer = mbap(1, 1, {3, 0, 0, 0, 1, 0x99});
  EXPECT_EQ(hex(exchange(longer)), hex(mbap(1, 1, {0x83, 3})));
  Bytes shorter = mbap(2, 1, {16, 0, 10, 0, 2, 4, 0, 1, 0});  // one data byte short
  EXPECT_EQ(hex(exchange(shorter)), hex(mbap(2, 1, {0x90, 3})));
  std::uint16_t v = 0;
  ASSERT_EQ(modbus_read_registers(client_.get(), 10, 1, &v), 1);
  EXPECT_EQ(v, 10);  // the short write changed nothing

  // Not Modbus (protocol id 1): no reply; the next frame on the stream is answered.
  Bytes other = mbap(3, 1, pdu_u16(3, 0, 1));
  other[3] = 1;
  ASSERT_TRUE(send_all(raw_.get(), other));
  EXPECT_EQ(hex(exchange(mbap(4, 1, pdu_u16(3, 7, 1)))), hex(mbap(4, 1, {3, 2, 0, 7})));

  // A length no frame can have: the stream cannot be followed, so it is closed.
  for (std::uint16_t length : {0, 1, 255, 0xFFFF}) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    Fd c = tcp_connect(sim_->port());
    ASSERT_TRUE(c);
    ASSERT_TRUE(send_all(c.get(), {0, 1, 0, 0, std::uint8_t(length >> 8), std::uint8_t(length), 1, 3}));
    EXPECT_TRUE(closed_within(c.get(), 2s));
  }
}

}  // namespace
}  // namespace qvx::test

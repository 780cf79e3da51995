// quorvex-sim over TCP, seen through libmodbus's client.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "modbus_client.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

using Clock = std::chrono::steady_clock;

// libmodbus would sleep its 0.5 s response time-out before some exceptions;
// the simulator must answer well inside that.
constexpr auto kPrompt = std::chrono::milliseconds(400);

// Owns one simulator process and one libmodbus connection to it. proc is declared before client,
// so the port is known when the constructor body runs, and the connection is closed before the
// process object goes away. If the process does not start, client stays empty, which is why the
// tests check sim.client alone before they use proc.
struct Sim {
  explicit Sim(const SimOptions &opt = {}) : proc(SimProcess::tcp(opt)) {
    if (proc) client = tcp_client(proc->port());
  }
  std::unique_ptr<SimProcess> proc;
  ModbusClient client;
};

// Any fc other than 3 goes to the input registers, so callers must pass 3 or 4. The result is
// libmodbus's own: the number of registers read, or -1 with the cause in errno.
int read_regs(modbus_t *c, int fc, int addr, int n, std::uint16_t *out) {
  return fc == 3 ? modbus_read_registers(c, addr, n, out) : modbus_read_input_registers(c, addr, n, out);
}

// The tables start with values that give away their address: holding register a holds a, input
// register a holds 0xFFFF - a. A reply from the wrong address or the wrong table therefore shows
// up as a wrong value.
TEST(SimTcp, ServesBothTablesOverTheWholeAddressRange) {
  Sim sim;
  ASSERT_TRUE(sim.client);
  struct Row { int fc, addr, count; };
  // The rows reach both ends of the tables and the largest read allowed, 125 registers. Address
  // 65532 with count 3 ends exactly on 65534, the last register served.
  const Row rows[] = {
      {3, 0, 10}, {3, 40000, 3}, {3, 65532, 3}, {3, 100, 125},
      {4, 0, 10}, {4, 65534, 1}, {4, 900, 125},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "fc " << r.fc << " addr " << r.addr << " count " << r.count);
    std::vector<std::uint16_t> got(static_cast<std::size_t>(r.count));
    // A failed read has to end the test here, or the zeros left in the vector would add a mismatch
    // for nearly every register.
    ASSERT_EQ(read_regs(sim.client.get(), r.fc, r.addr, r.count, got.data()), r.count)
        << modbus_strerror(errno);
    for (int i = 0; i < r.count; ++i) {
      const int a = r.addr + i;
      // For fc 4 and address 900 the first value expected is 65535 - 900 = 64635.
      EXPECT_EQ(got[static_cast<std::size_t>(i)], r.fc == 3 ? a : 0xFFFF - a) << "at " << a;
    }
  }
}

TEST(SimTcp, RefusesOutOfRangeRequestsPromptly) {
  Sim sim;
  ASSERT_TRUE(sim.client);
  struct Row { int fc, addr, count, error; };
  // The first row starts on a register that exists and runs one past it. The whole request must be
  // refused, not shortened to the part that could be served.
  const Row rows[] = {
      {3, 65534, 2, EMBXILADD},  // one past the last register
      {4, 65535, 1, EMBXILADD},
      {3, 0, 126, EMBXILVAL},    // more than one request may carry
  };
  std::uint16_t buf[130];
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "fc " << r.fc << " addr " << r.addr << " count " << r.count);
    // The limit is 125, so of these rows just the one asking for 126 takes this branch.
    if (r.count > MODBUS_MAX_READ_REGISTERS) {
      // libmodbus's client refuses to send this, so build the frame by hand.
      const std::uint8_t req[] = {1, static_cast<std::uint8_t>(r.fc), 0, 0, 0, static_cast<std::uint8_t>(r.count)};
      auto t0 = Clock::now();
      // libmodbus puts the MBAP header in front by itself; req holds the unit, the function, and
      // the address and count as big-endian pairs. The count 126 fits in the low byte, so its high
      // byte is a plain 0.
      ASSERT_GT(modbus_send_raw_request(sim.client.get(), req, sizeof req), 0);
      std::uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH];
      ASSERT_EQ(modbus_receive_confirmation(sim.client.get(), rsp), 9);  // header + fc + code
      // Byte 7 is the first one after the seven-byte MBAP header. An exception reply repeats the
      // function with its top bit set, so 3 comes back as 0x83.
      EXPECT_EQ(rsp[7], 0x80 | r.fc);
      // libmodbus numbers its protocol errors as MODBUS_ENOBASE plus the exception code. Adding
      // the base to the raw code 3 gives EMBXILVAL, so both branches can share one error column.
      EXPECT_EQ(MODBUS_ENOBASE + rsp[8], r.error);
      EXPECT_LT(Clock::now() - t0, kPrompt);
    } else {
      auto t0 = Clock::now();
      EXPECT_EQ(read_regs(sim.client.get(), r.fc, r.addr, r.count, buf), -1);
      // errno must be read before another library call can overwrite it.
      EXPECT_EQ(errno, r.error);
      EXPECT_LT(Clock::now() - t0, kPrompt);
    }
  }
  // The connection stays usable after the exceptions.
  ASSERT_EQ(read_regs(sim.client.get(), 3, 7, 1, buf), 1);
  EXPECT_EQ(buf[0], 7);
}

TEST(SimTcp, WritesChangeOnlyTheWrittenHoldingRegisters) {
  Sim sim;
  ASSERT_TRUE(sim.client);
  modbus_t *c = sim.client.get();
  ASSERT_EQ(modbus_write_register(c, 200, 0xBEEF), 1);
  // The four values go to 301 to 304, and the read further down covers 300 to 305. A write that is
  // shifted or too long would damage one of the two neighbours, which must still hold 300 and 305.
  const std::uint16_t block[] = {0x1111, 0x2222, 0x3333, 0x4444};
  ASSERT_EQ(modbus_write_registers(c, 301, 4, block), 4);
  // 65534 is the last register, so this checks the upper edge for writes too.
  ASSERT_EQ(modbus_write_register(c, 65534, 0x0102), 1);

  std::uint16_t got[8];
  ASSERT_EQ(modbus_read_registers(c, 199, 3, got), 3);
  EXPECT_EQ(got[0], 199);
  EXPECT_EQ(got[1], 0xBEEF);
  EXPECT_EQ(got[2], 201);
  ASSERT_EQ(modbus_read_registers(c, 300, 6, got), 6);
  const std::uint16_t want[] = {300, 0x1111, 0x2222, 0x3333, 0x4444, 305};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], want[i]) << "at " << 300 + i;
  ASSERT_EQ(modbus_read_registers(c, 65534, 1, got), 1);
  EXPECT_EQ(got[0], 0x0102);
  ASSERT_EQ(modbus_read_input_registers(c, 200, 1, got), 1);
  EXPECT_EQ(got[0], 0xFFFF - 200);  // the input table is separate
}

TEST(SimTcp, RefuseFc3AnswersFc3WithExceptionAndServesFc4) {
  SimOptions opt;
  opt.refuse_fc3 = true;
  opt.verbose = true;  // its lines go to the test log; they must not block it
  Sim sim(opt);
  ASSERT_TRUE(sim.client);
  std::uint16_t got[10];
  // Refused and served requests alternate on one connection. Bytes left over from an exception
  // would spoil the read that follows, and the rounds repeat that chance.
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    EXPECT_EQ(modbus_read_registers(sim.client.get(), 0, 10, got), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    EXPECT_LT(Clock::now() - t0, kPrompt);
    ASSERT_EQ(modbus_read_input_registers(sim.client.get(), 0, 10, got), 10);
    EXPECT_EQ(got[0], 0xFFFF);
    EXPECT_EQ(got[9], 0xFFFF - 9);
  }
}

TEST(SimTcp, ServesSeveralClientsAtOnce) {
  Sim sim;
  ASSERT_TRUE(sim.client);
  ModbusClient second = tcp_client(sim.proc->port());
  ASSERT_TRUE(second);
  std::uint16_t v = 0;
  // The second client is answered while the first stays connected and idle.
  ASSERT_EQ(modbus_read_registers(second.get(), 11, 1, &v), 1);
  EXPECT_EQ(v, 11);
  // The write returns once its reply is in, so the read by the other client is sent after the
  // register has changed.
  ASSERT_EQ(modbus_write_register(sim.client.get(), 12, 0xAAAA), 1);
  ASSERT_EQ(modbus_read_registers(second.get(), 12, 1, &v), 1);
  EXPECT_EQ(v, 0xAAAA);  // one register table for every client
  sim.client.reset();    // a client leaving does not disturb the others
  ASSERT_EQ(modbus_read_registers(second.get(), 13, 1, &v), 1);
  EXPECT_EQ(v, 13);
}

TEST(SimTcp, ReportsItsServerIdAsLibmodbusDoes) {
  Sim sim;
  ASSERT_TRUE(sim.client);
  std::uint8_t id[64] = {};
  const int n = modbus_report_slave_id(sim.client.get(), sizeof id, id);
  // The expected reply is the id byte, the run indicator 0xFF, then the text LMB with the version
  // of the libmodbus this test is built against.
  const std::string want = std::string("\xB4\xFF") + "LMB" + LIBMODBUS_VERSION_STRING;
  // This must stop the test on a mismatch, because n is the length used on the next line and -1
  // would turn into a huge size.
  ASSERT_EQ(n, static_cast<int>(want.size())) << modbus_strerror(errno);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(id), static_cast<std::size_t>(n)), want);
}

// The values decoded from one read of holding registers 1000 to 1007: the counter from 1000, the
// sine from 1002 and 1003, the seconds from 1004 to 1007.
struct Live {
  std::uint16_t counter;
  float sine;
  double seconds;
};

Live read_live(modbus_t *c) {
  // One request fetches all eight registers, so the values belong to a single reply. An ASSERT
  // cannot be used in a function that returns a value; after a failed read the zeroed array is
  // decoded instead.
  std::uint16_t r[8] = {};
  EXPECT_EQ(modbus_read_registers(c, 1000, 8, r), 8);
  // High word first; the double as w1 w0 w3 w2.
  std::uint32_t fb = (std::uint32_t{r[2]} << 16) | r[3];
  // The casts come before the shifts because a 16-bit value would otherwise be promoted to int,
  // too narrow to shift by 48. For example 1.0, with the bits 0x3FF0000000000000, arrives as 0, 0,
  // 0x3FF0, 0.
  std::uint64_t db = (std::uint64_t{r[6]} << 48) | (std::uint64_t{r[7]} << 32) |
                     (std::uint64_t{r[4]} << 16) | r[5];
  Live l{r[0], 0, 0};
  std::memcpy(&l.sine, &fb, sizeof fb);
  std::memcpy(&l.seconds, &db, sizeof db);
  return l;
}

TEST(SimTcp, LiveRegistersFollowTheClock) {
  Sim sim;
  ASSERT_TRUE(sim.client);
  const Live a = read_live(sim.client.get());
  // More than a full second passes, so the whole-second counter must move by at least one wherever
  // in a second the first reading fell.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const Live b = read_live(sim.client.get());
  for (const Live &l : {a, b}) {
    // The three values come from one clock reading, so they agree exactly.
    EXPECT_EQ(l.counter, static_cast<std::uint16_t>(l.seconds));
    // One period lasts 20 seconds, so at 5 seconds the sine is 1. The tolerance leaves room for
    // the value having been rounded to a float.
    EXPECT_NEAR(l.sine, std::sin(2 * std::numbers::pi * l.seconds / 20.0), 1e-6);
  }
  EXPECT_GE(b.counter, a.counter + 1);
  EXPECT_GE(b.seconds - a.seconds, 1.1);
  // The lower bound sits just under the sleep, while the upper one is wide so that a slow machine
  // does not fail the test.
  EXPECT_LT(b.seconds - a.seconds, 10.0);
}

TEST(SimTcp, StopsOnItsTimeLimitAndOnSigterm) {
  SimOptions opt;
  opt.seconds = 1;
  auto limited = SimProcess::tcp(opt);
  ASSERT_TRUE(limited);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // Each probe connection is a temporary that is closed before the sleep. The loop ends at the
  // first refused connection, or after five seconds if the port stays open.
  while (Clock::now() < deadline && tcp_client(limited->port()))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(tcp_client(limited->port())) << "still listening after its time limit";
  // The process should have ended by itself by now, and stop() is still expected to report 0.
  EXPECT_EQ(limited->stop(), 0);

  auto sim = SimProcess::tcp();
  ASSERT_TRUE(sim);
  ModbusClient idle = tcp_client(sim->port());  // a connected client must not hold it up
  ASSERT_TRUE(idle);
  auto t0 = Clock::now();
  EXPECT_EQ(sim->stop(), 0);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
}

}  // namespace
}  // namespace qvx::test

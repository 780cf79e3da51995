// The USB HID link against the device emulator, through the read cycle, the
// write transaction and the public class. The link's end is a socket pair
// that keeps report bounds, as a hidraw node does; every test also checks
// that the emulator found no fault in any request byte.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/master_state.hpp"
#include "core/register_image.hpp"
#include "hid_emulator.hpp"
#include "links/usb_report.hpp"
#include "quorvex/quorvex.hpp"
#include "support/fresh_state.hpp"
#include "transactions/write_transaction.hpp"

namespace qvx {
namespace {

using links::usb_device_address;
using test::HidEmulator;

// What the emulator's table holds at a device address before any write.
std::uint16_t device_value(std::uint16_t a) { return static_cast<std::uint16_t>(a * 7u + 0x1100u); }

std::string join(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &x : v) s += x + "\n";
  return s;
}

class UsbLink : public test::FreshState {
 protected:
  void SetUp() override {
    FreshState::SetUp();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    master.PortHandle = fds[0];
    select_link(master, LinkKind::Usb);
    emu = std::make_unique<HidEmulator>(fds[1], false);
    for (std::uint32_t a = 0; a < 65536; ++a) emu->set_reg(static_cast<std::uint16_t>(a), device_value(static_cast<std::uint16_t>(a)));
  }
  void TearDown() override {
    if (emu) {
      EXPECT_TRUE(emu->faults().empty()) << join(emu->faults());
    }
    FreshState::TearDown();
    emu.reset();
  }

  // First device address and register count of every request, in order.
  std::vector<std::pair<std::uint16_t, int>> chunks() {
    std::vector<std::pair<std::uint16_t, int>> out;
    for (const auto &r : emu->requests()) {
      if (r[10] == 0x12) out.emplace_back(static_cast<std::uint16_t>(r[15] << 8 | r[16]), r[14]);
      else out.emplace_back(static_cast<std::uint16_t>(r[11] << 8 | r[12]), (r[5] - 7) / 3);
    }
    return out;
  }

  QuorvexNET::Quorvex q;
  std::unique_ptr<HidEmulator> emu;
};

struct ReadCase {
  const char *name;
  std::uint16_t start;
  std::uint16_t count;
  std::vector<int> chunk_sizes;  // empty: nothing may be sent
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class UsbRead : public UsbLink, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(UsbRead, FetchesTheBlockInChunksOf18) {
  const ReadCase &c = GetParam();
  const std::uint32_t words = c.count == 1 ? 2 : c.count;  // the read cycle asks for at least two
  const std::uint32_t lo = c.start == 0 ? 0 : c.start - 1;
  const std::uint32_t hi = std::min<std::uint32_t>(c.start + words + 1, kImageWords);
  for (std::uint32_t r = lo; r < hi; ++r) MBRegsArea[r] = 0xDEAD;

  const std::uint64_t t0 = platform::now_ms();
  EXPECT_EQ(q.RefreshRead(1, c.start, c.count), 0);
  const std::uint64_t spent = platform::now_ms() - t0;
  const bool answered = !c.chunk_sizes.empty();
  EXPECT_EQ(q.RefreshRead(1, c.start, c.count), answered ? 2 : 1);
  EXPECT_EQ(master.mbstate, 0);
  EXPECT_EQ(master.CodeMBReadCmd, 3);  // a missing reply is no refusal of the table

  std::vector<std::pair<std::uint16_t, int>> want;
  for (std::size_t k = 0; k < c.chunk_sizes.size(); ++k)
    want.emplace_back(usb_device_address(static_cast<std::uint16_t>(c.start + 18 * k)), c.chunk_sizes[k]);
  EXPECT_EQ(chunks(), want);
  EXPECT_GE(spent, 10u * want.size());  // the pause before each reply is read

  for (std::uint32_t r = lo; r < hi; ++r) {
    const bool inside = answered && r >= c.start && r < c.start + words;
    EXPECT_EQ(MBRegsArea[r], inside ? device_value(usb_device_address(static_cast<std::uint16_t>(r))) : 0xDEAD)
        << "register " << r;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, UsbRead,
    ::testing::Values(ReadCase{"One", 100, 1, {2}}, ReadCase{"Eighteen", 100, 18, {18}},
                      ReadCase{"Nineteen", 100, 19, {18, 1}}, ReadCase{"ThirtySix", 100, 36, {18, 18}},
                      ReadCase{"ThirtySeven", 100, 37, {18, 18, 1}}, ReadCase{"None", 100, 0, {}},
                      // FF FE, FF FF, 00 00, 00 01 on the device
                      ReadCase{"AcrossTheAddressWrap", 25533, 4, {4}},
                      ReadCase{"LastWordsOfTheImage", 65533, 2, {2}},
                      // refused: nothing sent, the collecting phase reports 1
                      ReadCase{"PastTheImage", 65534, 1, {}}, ReadCase{"FarPastTheImage", 65000, 600, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Waits out one reply (1 s).
TEST_F(UsbLink, ReadWithAnUnansweredChunkStoresTheOthers) {
  emu->ignore_request(1);
  for (int r = 100; r < 136; ++r) MBRegsArea[r] = 0x7777;
  EXPECT_EQ(q.RefreshRead(1, 100, 36), 0);
  EXPECT_EQ(q.RefreshRead(1, 100, 36), 2);
  EXPECT_EQ(chunks().size(), 2u);
  for (int r = 100; r < 118; ++r) EXPECT_EQ(MBRegsArea[r], device_value(usb_device_address(static_cast<std::uint16_t>(r))));
  for (int r = 118; r < 136; ++r) EXPECT_EQ(MBRegsArea[r], 0x7777) << r;
}

// A short reply stores what it covers, and only that; covering nothing is no answer.
TEST_F(UsbLink, ShortReplyStoresOnlyTheRegistersItCovers) {
  struct Case {
    std::size_t data_bytes;  // sent after the (absent) report ID
    int stored;
  };
  for (const Case k : {Case{10, 0}, Case{12, 1}, Case{14, 1}, Case{15, 2}, Case{64, 4}}) {
    emu->set_read_reply_bytes(k.data_bytes);
    master.CodeMBReadCmd = 3;
    for (int r = 200; r < 205; ++r) MBRegsArea[r] = 0xDEAD;
    EXPECT_EQ(q.RefreshRead(1, 200, 4), 0);
    EXPECT_EQ(q.RefreshRead(1, 200, 4), k.stored > 0 ? 2 : 1) << k.data_bytes;
    for (int i = 0; i < 5; ++i) {
      const std::uint16_t want =
          i < k.stored ? device_value(usb_device_address(static_cast<std::uint16_t>(200 + i))) : 0xDEAD;
      EXPECT_EQ(MBRegsArea[200 + i], want) << k.data_bytes << " bytes, register " << 200 + i;
    }
  }
}

struct WriteCase {
  const char *name;
  std::uint16_t numreg;
  std::uint16_t count;
  std::vector<int> chunk_sizes;
};

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class UsbWrite : public UsbLink, public ::testing::WithParamInterface<WriteCase> {};

// Through the internal write transaction: the public WriteRegs refuses 0.
TEST_P(UsbWrite, SendsChunksOfTwo) {
  const WriteCase &c = GetParam();
  std::vector<std::uint8_t> bytes(std::max(2, 2 * c.count));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x40 + i);
  EXPECT_EQ(WriteRegisters(master, 1, c.numreg, bytes.data(), c.count), 2);

  std::vector<std::pair<std::uint16_t, int>> want;
  for (std::size_t k = 0; k < c.chunk_sizes.size(); ++k)
    want.emplace_back(usb_device_address(static_cast<std::uint16_t>(c.numreg + 2 * k)), c.chunk_sizes[k]);
  EXPECT_EQ(chunks(), want);
  for (int i = -1; i <= c.count; ++i) {
    const auto a = usb_device_address(static_cast<std::uint16_t>(c.numreg + i));
    const std::uint16_t value =
        i >= 0 && i < c.count ? static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]) : device_value(a);
    EXPECT_EQ(emu->reg(a), value) << "register " << c.numreg + i;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, UsbWrite,
                         ::testing::Values(WriteCase{"None", 300, 0, {0}}, WriteCase{"One", 300, 1, {1}},
                                           WriteCase{"Two", 300, 2, {2}}, WriteCase{"Three", 300, 3, {2, 1}},
                                           // where stale request bytes would have shown after the message
                                           WriteCase{"Seven", 300, 7, {2, 2, 2, 1}},
                                           WriteCase{"AcrossTheAddressWrap", 25534, 3, {2, 1}}),
                         [](const auto &info) { return std::string(info.param.name); });

struct TypedCase {
  const char *name;
  std::function<std::uint16_t(QuorvexNET::Quorvex &)> op;
  std::vector<std::uint16_t> device;  // registers 400 on afterwards
};

void PrintTo(const TypedCase &c, std::ostream *os) { *os << c.name; }

class UsbTypedWrite : public UsbLink, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(UsbTypedWrite, ReachesTheDevice) {
  MBRegsArea[400] = 0x00FF;
  MBRegsArea[401] = 0xABCD;
  MBRegsArea[402] = 0x0102;
  EXPECT_EQ(GetParam().op(q), 2);
  for (std::size_t i = 0; i < GetParam().device.size(); ++i)
    EXPECT_EQ(emu->reg(usb_device_address(static_cast<std::uint16_t>(400 + i))), GetParam().device[i]) << i;
  // No write stores into the image.
  EXPECT_EQ(MBRegsArea[400], 0x00FF);
  EXPECT_EQ(MBRegsArea[401], 0xABCD);
}

const std::uint16_t kWords[3] = {0x0A0B, 0x0C0D, 0x0E0F};

INSTANTIATE_TEST_SUITE_P(
    Operations, UsbTypedWrite,
    ::testing::Values(
        TypedCase{"WriteReg", [](auto &q) { return q.WriteReg(1, 400, 0x1234); }, {0x1234}},
        TypedCase{"WriteRegs", [](auto &q) { return q.WriteRegs(1, 400, 3, kWords); }, {0x0A0B, 0x0C0D, 0x0E0F}},
        TypedCase{"UpdateRegs", [](auto &q) { return q.UpdateRegs(1, 400, 3); }, {0x00FF, 0xABCD, 0x0102}},
        TypedCase{"WriteULong", [](auto &q) { return q.WriteULong(1, 400, 0x12345678); }, {0x1234, 0x5678}},
        TypedCase{"WriteFloat", [](auto &q) { return q.WriteFloat(1, 400, 1.0f); }, {0x3F80, 0x0000}},
        TypedCase{"WriteDouble", [](auto &q) { return q.WriteDouble(1, 400, 1.0); }, {0x0000, 0x0000, 0x3FF0, 0x0000}},
        TypedCase{"WriteBit", [](auto &q) { return q.WriteBit(1, 400, 8, 1); }, {0x01FF}},
        TypedCase{"WriteMaskReg", [](auto &q) { return q.WriteMaskReg(1, 401, 0x00F0, 0x1234); },
                  {device_value(usb_device_address(400)), 0xAB3D}}),
    [](const auto &info) { return std::string(info.param.name); });

// Waits out one reply (1 s).
TEST_F(UsbLink, WriteEndsAtTheFirstUnansweredReport) {
  emu->ignore_request(0);
  const std::uint16_t words[4] = {1, 2, 3, 4};
  EXPECT_EQ(q.WriteRegs(1, 500, 4, words), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a second report would be in by now
  EXPECT_EQ(chunks().size(), 1u);
}

// The reports carry register reads and writes only: the rest of the data
// model is refused without a report, and the register reads go on as before.
TEST_F(UsbLink, BitsAndDeviceExchangesAreRefusedWithoutAReport) {
  const std::uint8_t bits[1] = {1};
  const std::uint16_t regs[1] = {1};
  char id[64] = "x";
  q.SetCoil(3, 1);
  const struct {
    const char *what;
    std::function<std::uint16_t()> call;
    std::uint16_t result;
  } refused[] = {
      {"RefreshCoils", [&] { return q.RefreshCoils(1, 0, 8); }, 1},
      {"RefreshCoils again", [&] { return q.RefreshCoils(1, 0, 8); }, 1},
      {"RefreshInputs", [&] { return q.RefreshInputs(1, 0, 8); }, 1},
      {"WriteCoil", [&] { return q.WriteCoil(1, 3, 1); }, 0},
      {"WriteCoils", [&] { return q.WriteCoils(1, 3, 1, bits); }, 0},
      {"WriteMaskRegDevice", [&] { return q.WriteMaskRegDevice(1, 3, 0, 1); }, 0},
      {"ReadWriteRegs", [&] { return q.ReadWriteRegs(1, 0, 1, 0, 1, regs); }, 0},
      {"ReadDeviceId", [&] { return q.ReadDeviceId(1, id, sizeof id); }, 0},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(r.what);
    q.ResetCounters();
    EXPECT_EQ(r.call(), r.result);
    EXPECT_EQ(q.LastReason(), static_cast<std::uint8_t>(QuorvexNET::Reason::Refused));
    QuorvexCounters c;
    q.GetCounters(&c);
    EXPECT_EQ(c.Requests, 0u);
  }
  EXPECT_EQ(id[0], '\0');
  EXPECT_TRUE(emu->requests().empty());
  EXPECT_EQ(q.GetCoil(3), 1);
  EXPECT_EQ(q.RefreshRead(1, 10, 2), 0);
  EXPECT_EQ(q.RefreshRead(1, 10, 2), 2);
  EXPECT_EQ(q.GetReg(10), device_value(usb_device_address(10)));
}

}  // namespace
}  // namespace qvx

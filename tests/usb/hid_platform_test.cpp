// The hidraw backend: discovery on a prepared sysfs tree, and whole reports
// with the report ID at byte 0 over a socket pair that keeps report bounds.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "hid_tree.hpp"
#include "platform/platform.hpp"
#include "platform/linux/hid_discovery.hpp"

namespace qvx::platform {
namespace {

using test::HidTree;

const std::string kOurs = HidTree::uevent(0x0003, 0x1867, 0x1459);

std::string replace(std::string s, const std::string &from, const std::string &to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

struct Tree {
  const char *name;
  std::vector<std::pair<unsigned, std::string>> nodes;
  int found;  // N of the hidrawN expected, -1 for none
};

void PrintTo(const Tree &t, std::ostream *os) { *os << t.name; }

class Discovery : public ::testing::TestWithParam<Tree> {};

TEST_P(Discovery, FindsTheLowestMatchingNode) {
  HidTree tree;
  for (const auto &[n, uevent] : GetParam().nodes) tree.add_node(n, uevent);
  char path[256] = {};
  const bool found = hid_find_in(tree.class_dir().c_str(), tree.dev_dir().c_str(), path, sizeof path);
  ASSERT_EQ(found, GetParam().found >= 0);
  if (found) {
    EXPECT_EQ(std::string(path), tree.dev_dir() + "/hidraw" + std::to_string(GetParam().found));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, Discovery,
    ::testing::Values(
        Tree{"OneMatch", {{0, HidTree::uevent(3, 0x046D, 0xC52B)}, {1, kOurs}}, 1},
        // 10 sorts before 2 as text; numbers decide.
        Tree{"TwoMatchesLowestNumberWins", {{10, kOurs}, {2, kOurs}, {7, HidTree::uevent(3, 0x046D, 0xC52B)}}, 2},
        Tree{"AnotherVendor", {{0, HidTree::uevent(3, 0x1868, 0x1459)}}, -1},
        Tree{"AnotherProduct", {{0, HidTree::uevent(3, 0x1867, 0x145A)}}, -1},
        Tree{"BluetoothBus", {{0, HidTree::uevent(5, 0x1867, 0x1459)}}, -1},
        Tree{"NoDevice", {}, -1},
        // Malformed files are skipped even when they name our device; a good
        // node with a higher number is found behind them.
        Tree{"MalformedShortField", {{0, replace(kOurs, "00001459", "0001459")}, {3, kOurs}}, 3},
        Tree{"MalformedTrailingJunk", {{0, replace(kOurs, "00001459\n", "00001459 \n")}}, -1},
        Tree{"MalformedNotHex", {{0, replace(kOurs, "0003:", "000G:")}}, -1},
        Tree{"MalformedSeparator", {{0, replace(kOurs, "0003:", "0003-")}}, -1},
        Tree{"MalformedTwoIdLines", {{0, kOurs + "HID_ID=0003:00001867:00001459\n"}}, -1},
        Tree{"MalformedLineWithoutEquals", {{0, kOurs + "garbage\n"}}, -1},
        Tree{"MalformedNul", {{0, replace(kOurs, "Test Device", std::string("Test\0Device", 11))}}, -1},
        Tree{"MalformedEmpty", {{0, ""}}, -1},
        Tree{"MalformedOversized", {{0, kOurs + "HID_NAME2=" + std::string(5000, 'x') + "\n"}}, -1},
        Tree{"NoIdLine", {{0, "DRIVER=hid-generic\nHID_NAME=x\n"}}, -1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DiscoveryTree, IgnoresOtherEntriesAndMissingFolders) {
  HidTree tree;
  tree.add_node(1, kOurs);
  // Names that are not hidraw nodes, with our device behind them.
  for (const char *odd : {"hidraw", "hidraw01", "hidrawx", "input3"}) {
    std::ofstream(tree.class_dir() + "/" + odd) << "";
  }
  char path[256];
  ASSERT_TRUE(hid_find_in(tree.class_dir().c_str(), tree.dev_dir().c_str(), path, sizeof path));
  EXPECT_EQ(std::string(path), tree.dev_dir() + "/hidraw1");
  // The path does not fit: not found rather than cut short.
  EXPECT_FALSE(hid_find_in(tree.class_dir().c_str(), tree.dev_dir().c_str(), path, tree.dev_dir().size() + 7));
  EXPECT_FALSE(hid_find_in((tree.root() + "/absent").c_str(), tree.dev_dir().c_str(), path, sizeof path));
}

class Reports : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
};

TEST_F(Reports, WriteSendsTheWholeReportWithItsId) {
  std::array<std::uint8_t, 65> report{};
  for (std::size_t i = 1; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(i);
  hid_write_report(fds_[0], report.data(), report.size());
  std::array<std::uint8_t, 128> got{};
  ASSERT_EQ(::read(fds_[1], got.data(), got.size()), 65);
  EXPECT_TRUE(std::equal(report.begin(), report.end(), got.begin()));
}

// The device sends its report without ID; byte 0 stays 0 and counts.
TEST_F(Reports, ReadPutsTheReportAfterByteZero) {
  std::array<std::uint8_t, 64> sent;
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(0xA0 + i);
  ASSERT_EQ(::write(fds_[1], sent.data(), 20), 20);
  std::array<std::uint8_t, 65> report;
  report.fill(0xEE);
  ASSERT_EQ(hid_read_report(fds_[0], report.data(), report.size(), 1000), 21u);
  EXPECT_EQ(report[0], 0);
  EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 20, report.begin() + 1));
  // At most cap - 1 bytes are taken from a report, never more.
  ASSERT_EQ(::write(fds_[1], sent.data(), sent.size()), 64);
  EXPECT_EQ(hid_read_report(fds_[0], report.data(), 33, 1000), 33u);
  EXPECT_EQ(report[32], 0xA0 + 31);
  EXPECT_EQ(report[33], 0xEE);  // beyond cap: untouched
}

TEST_F(Reports, NoReportWithinTheWaitDeliversNothing) {
  std::array<std::uint8_t, 65> report{};
  const std::uint64_t t0 = now_ms();
  EXPECT_EQ(hid_read_report(fds_[0], report.data(), report.size(), 150), 0u);
  const std::uint64_t waited = now_ms() - t0;
  EXPECT_GE(waited, 140u);
  EXPECT_LT(waited, 1500u);
  // A peer that is gone ends the wait at once, also with nothing.
  ::close(fds_[1]);
  fds_[1] = -1;
  const std::uint64_t t1 = now_ms();
  EXPECT_EQ(hid_read_report(fds_[0], report.data(), report.size(), 5000), 0u);
  EXPECT_LT(now_ms() - t1, 1000u);
  EXPECT_EQ(hid_read_report(kNoHandle, report.data(), report.size(), 5000), 0u);
}

}  // namespace
}  // namespace qvx::platform

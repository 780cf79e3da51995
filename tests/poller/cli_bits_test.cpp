// The built quorvex binary with coils (-t 0), discrete inputs (-t 1) and
// the device identification (--id): against the simulator over TCP and
// RTU, and a small libmodbus slave that has neither bits nor identification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_run.hpp"
#include "json_reader.hpp"
#include "small_slave.hpp"
#include "words.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"

namespace qvx::test {
namespace {

// The simulator at load: coil i on when i % 3 == 0, discrete input i = i & 1.
std::vector<std::string> coil_lines(int first_ref, int count) {
  std::vector<std::string> v;
  // References count from 1 while the load pattern counts coils from 0, hence r - 1. For first_ref
  // 5 and count 4 the coils are 4 to 7, and only coil 6 divides by 3, so the lines are [5]: 0,
  // [6]: 0, [7]: 1, [8]: 0.
  for (int r = first_ref; r < first_ref + count; ++r) v.push_back("[" + std::to_string(r) + "]: " + ((r - 1) % 3 == 0 ? "1" : "0"));
  return v;
}

// Compared as one block, so both the order and the exact text of the lines matter. QUORVEX_VERSION
// must be a string literal, since it is joined to its prefix at compile time.
const std::vector<std::string> kSimIdentity = {
    "-- Device identification of slave 1...", "VendorName=Quorvex", "ProductCode=QVX-SIM",
    "MajorMinorRevision=" QUORVEX_VERSION,    "ProductName=quorvex-sim", "ModelName=libmodbus slave"};

class PollerBits : public testing::Test {
 protected:
  // quorvex LINK `before` TARGET `after`.
  CliRun run(const std::vector<std::string> &link, const std::string &target, const std::string &before,
             const std::string &after = "") {
    std::vector<std::string> a = link;
    for (std::string &s : split(before)) a.push_back(std::move(s));
    a.push_back(target);
    for (std::string &s : split(after)) a.push_back(std::move(s));
    return run_cli(a);
  }
  // The same checks on any link to the simulator.
  void reads_writes_and_identifies(const std::vector<std::string> &link, const std::string &target) {
    CliRun out = run(link, target, "-1 -q -t 0 -r 5 -c 4");
    EXPECT_EQ(out.code, 0) << out.text();
    EXPECT_EQ(value_lines(out), coil_lines(5, 4)) << out.text();
    out = run(link, target, "-1 -q -t 1 -0 -r 6 -c 3");
    EXPECT_EQ(out.code, 0) << out.text();
    EXPECT_EQ(value_lines(out), (std::vector<std::string>{"[6]: 0", "[7]: 1", "[8]: 0"})) << out.text();

    // One coil (function code 5), then three (15), read back.
    out = run(link, target, "-q -t 0 -r 200", "0");
    EXPECT_EQ(out.code, 0) << out.text();
    EXPECT_EQ(out.lines, (std::vector<std::string>{"Written 1 references."}));
    out = run(link, target, "-q -t 0 -r 201", "0 1 1");
    EXPECT_EQ(out.code, 0) << out.text();
    out = run(link, target, "-1 -q -t 0 -r 199 -c 5");
    EXPECT_EQ(value_lines(out), (std::vector<std::string>{"[199]: 1", "[200]: 0", "[201]: 0", "[202]: 1", "[203]: 1"}))
        << out.text();

    // The identification, then the server id as mbpoll -u prints it.
    out = run(link, target, "--id");
    EXPECT_EQ(out.code, 0) << out.text();
    const std::vector<std::string> server{"-- Server id of slave 1...", "Length: 10", "Id    : 0xB4", "Status: On"};
    ASSERT_GE(out.lines.size(), kSimIdentity.size() + server.size() + 1) << out.text();
    const auto id_at = out.lines.end() - static_cast<std::ptrdiff_t>(kSimIdentity.size() + server.size() + 1);
    EXPECT_EQ(std::vector<std::string>(id_at, id_at + static_cast<std::ptrdiff_t>(kSimIdentity.size())), kSimIdentity);
    EXPECT_EQ(std::vector<std::string>(out.lines.end() - static_cast<std::ptrdiff_t>(server.size() + 1), out.lines.end() - 1),
              server);
    EXPECT_EQ(out.lines.back().rfind("Data  : LMB", 0), 0u) << out.lines.back();
  }
};

TEST_F(PollerBits, AgainstTheSimulatorOverTcp) {
  auto sim = SimProcess::tcp();
  ASSERT_TRUE(sim);
  reads_writes_and_identifies({"-p", std::to_string(sim->port())}, "127.0.0.1");
}

TEST_F(PollerBits, AgainstTheSimulatorOverRtu) {
  auto pair = PtyPair::open();
  ASSERT_TRUE(pair);
  // The simulator holds one end of the pair and the binary opens the other. The pair is declared
  // first, so it outlives the simulator.
  auto sim = SimProcess::rtu(pair->b(), 19200);
  ASSERT_TRUE(sim);
  reads_writes_and_identifies({"-m", "rtu"}, pair->a());
}

TEST_F(PollerBits, JsonLinesCarryBitsAndTheIdentification) {
  auto sim = SimProcess::tcp();
  ASSERT_TRUE(sim);
  const std::vector<std::string> link{"-p", std::to_string(sim->port())};
  CliRun out = run(link, "127.0.0.1", "-1 --json -t 0 -r 4 -c 2");
  ASSERT_EQ(out.lines.size(), 1u) << out.text();
  auto j = Json::parse(out.lines[0]);
  ASSERT_TRUE(j) << out.lines[0];
  EXPECT_TRUE((*j)["ok"].boolean);
  EXPECT_EQ((*j)["table"].text, "coil");
  EXPECT_EQ((*j)["type"].text, "bit");
  ASSERT_EQ((*j)["values"].items.size(), 2u);
  EXPECT_EQ((*j)["values"].items[0]["ref"].number, 4);
  EXPECT_EQ((*j)["values"].items[0]["value"].number, 1);  // coil 3
  EXPECT_EQ((*j)["values"].items[1]["value"].number, 0);

  out = run(link, "127.0.0.1", "--id --json");
  EXPECT_EQ(out.code, 0) << out.text();
  ASSERT_EQ(out.lines.size(), 2u) << out.text();
  j = Json::parse(out.lines[0]);
  ASSERT_TRUE(j) << out.lines[0];
  EXPECT_TRUE((*j)["ok"].boolean);
  EXPECT_EQ((*j)["objects"]["VendorName"].text, "Quorvex");
  EXPECT_EQ((*j)["objects"]["ModelName"].text, "libmodbus slave");
  j = Json::parse(out.lines[1]);
  ASSERT_TRUE(j) << out.lines[1];
  EXPECT_TRUE((*j)["server_id"].boolean);
  EXPECT_EQ((*j)["id"].number, 0xB4);
  EXPECT_TRUE((*j)["running"].boolean);
  EXPECT_EQ((*j)["data"].text.rfind("LMB", 0), 0u);
}

// libmodbus's small slave maps no bits (exception 02) and has no
// identification (exception 01): each failure named, exit status 1.
TEST_F(PollerBits, ADeviceWithoutThemRefuses) {
  auto slave = SmallSlave::tcp();
  ASSERT_TRUE(slave);
  const std::vector<std::string> link{"-p", std::to_string(slave->port())};
  CliRun out = run(link, "127.0.0.1", "-1 -t 0 -r 1");
  EXPECT_EQ(out.code, 1) << out.text();
  ASSERT_FALSE(out.err.empty());
  EXPECT_NE(out.err.back().find("poll 1 failed: exception 02: illegal data address"), std::string::npos)
      << out.text();
  out = run(link, "127.0.0.1", "-q -t 0 -r 1", "1");
  EXPECT_EQ(out.code, 1) << out.text();
  // No identification, but libmodbus's server id: that answer is enough.
  out = run(link, "127.0.0.1", "--id");
  EXPECT_EQ(out.code, 0) << out.text();
  ASSERT_FALSE(out.err.empty());
  EXPECT_NE(std::find(out.lines.begin(), out.lines.end(), "-- Server id of slave 1..."), out.lines.end()) << out.text();
  EXPECT_NE(out.err.back().find("device identification of slave 1 failed: exception 01: illegal function"),
            std::string::npos)
      << out.text();
  // The registers are still there.
  out = run(link, "127.0.0.1", "-1 -q -r 1");
  EXPECT_EQ(value_lines(out), (std::vector<std::string>{"[1]: 100"})) << out.text();
}

}  // namespace
}  // namespace qvx::test

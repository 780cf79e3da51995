// The built quorvex binary polling several targets given as one list:
// simulators, the farm server of tests/masters and fault servers on
// loopback, some of them silent, late or refusing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "json_reader.hpp"
#include "masters/farm.hpp"
#include "support/fault_server.hpp"
#include "support/sim_process.hpp"
#include "words.hpp"

namespace qvx::test {
namespace {

std::string at(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// The blocks of a text run: each "-- Polling slave ..." line and the value
// lines after it, as "[ref]: value".
std::map<std::string, std::vector<std::string>> blocks(const CliRun &r, std::vector<std::string> *order = nullptr) {
  std::map<std::string, std::vector<std::string>> out;
  std::string head;
  for (const std::string &l : r.lines) {
    if (l.rfind("-- Polling slave ", 0) == 0) {
      head = l;
      EXPECT_EQ(out.count(head), 0u) << "twice: " << head;
      out[head];
      if (order != nullptr) order->push_back(head);
    } else if (!head.empty() && !l.empty() && l[0] == '[') {
      const std::size_t tab = l.find(": \t");
      out[head].push_back(l.substr(0, tab + 2) + l.substr(tab + 3));
    }
  }
  return out;
}

// One JSON line of standard output and when it came, ms after the start.
struct Timed {
  Json j;
  std::int64_t ms;
};

// The next JSON line of `p`; false on time-out or end.
bool next_json(ChildProcess &p, std::int64_t t0, Timed &out, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::string line;
  if (!p.read_line(line, limit)) return false;
  const auto j = Json::parse(line);
  EXPECT_TRUE(j) << line;
  if (!j) return false;
  out = {*j, mono_ms() - t0};
  return true;
}

// Per "--- NAME poll statistics ---" line, the numbers of the line after it.
struct Stats {
  int sent = -1, received = -1, errors = -1;
};
std::map<std::string, Stats> statistics(const std::vector<std::string> &lines) {
  std::map<std::string, Stats> out;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string &l = lines[i];
    const std::string tail = " poll statistics ---";
    if (l.rfind("--- ", 0) != 0 || l.size() < 4 + tail.size() || l.compare(l.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    Stats s;
    std::sscanf(lines[i + 1].c_str(), "%d frames transmitted, %d received, %d errors", &s.sent, &s.received, &s.errors);
    out[l.substr(4, l.size() - 4 - tail.size())] = s;
  }
  return out;
}

// Three names of one loopback listener, so that one farm is three devices
// (the farm numbers its devices in the order they connect, as the list does).
std::string three_names(std::uint16_t port) {
  const std::string p = std::to_string(port);
  return "127.0.0.1:" + p + ",localhost:" + p + ",[::ffff:127.0.0.1]:" + p;
}

// Every target's values under its own header line, each slave of each
// target once, in the header the list; a target that cannot be reached
// fails its polls and the others' go on; the exit status covers them all.
TEST(PollerTargets, EachTargetsValuesUnderItsOwnHeader) {
  auto farm = Farm::start();
  ASSERT_NE(farm, nullptr);
  const std::uint16_t down = closed_port();
  const std::string p = std::to_string(farm->port());
  const std::string names[] = {"127.0.0.1:" + p, "localhost:" + p, "[::ffff:127.0.0.1]:" + p};
  CliRun out = run_cli({"-1", "-a", "1,2", "-r", "11", "-c", "2", "-p", p, three_names(farm->port()) + "," + at(down)});
  EXPECT_EQ(out.code, 1) << out.text();
  ASSERT_GE(out.lines.size(), 2u) << out.text();
  EXPECT_EQ(out.lines[0], "quorvex: Modbus TCP to 4 targets (" + names[0] + ", " + names[1] + ", " + names[2] + ", " +
                              at(down) + "), slaves 1,2");
  EXPECT_EQ(out.lines[1], "reading 2 uint16 values, registers [11] to [12] (references from 1), holding registers");
  std::vector<std::string> order;
  const auto got = blocks(out, &order);
  EXPECT_EQ(got.size(), 8u) << out.text();
  for (int i = 0; i < 3; ++i) {
    const std::vector<std::string> want{"[11]: " + std::to_string(Farm::value(i, 10)),
                                        "[12]: " + std::to_string(Farm::value(i, 11))};
    for (const char *slave : {"1", "2"}) {
      const std::string head = std::string("-- Polling slave ") + slave + " at " + names[i] + "...";
      ASSERT_EQ(got.count(head), 1u) << head << "\n" << out.text();
      EXPECT_EQ(got.at(head), want) << head;
    }
  }
  // A target's slaves are polled in their order.
  const auto place = [&](const std::string &head) { return std::find(order.begin(), order.end(), head) - order.begin(); };
  EXPECT_LT(place("-- Polling slave 1 at " + names[1] + "..."), place("-- Polling slave 2 at " + names[1] + "..."));
  EXPECT_TRUE(got.at("-- Polling slave 1 at " + at(down) + "...").empty());
  const std::string why = " failed: not connected: cannot connect to " + at(down) + ": connection refused";
  EXPECT_EQ(out.err, (std::vector<std::string>{"-- poll 1, slave 1 at " + at(down) + why,
                                               "-- poll 1, slave 2 at " + at(down) + why}));

  out = run_cli({"-1", "-q", "-p", p, three_names(farm->port())});
  EXPECT_EQ(out.code, 0) << out.text();
  EXPECT_EQ(out.lines.at(0).rfind("-- Polling slave 1 at ", 0), 0u) << "-q: no header";
}

// Of six simulators two never answer. Every cycle has the four live
// targets' values, long before the silent ones' limit, and the cycle takes
// that limit once, not once per silent target. The statistics count each
// target and all of them.
TEST(PollerTargets, SilentTargetsCostTheOthersNothing) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::string> names;
  std::map<std::string, bool> silent;
  std::string list;
  for (const bool mute : {false, true, false, false, true, false}) {
    SimOptions opt;
    if (mute) opt.extra = {"--mute-every", "1"};
    sims.push_back(SimProcess::tcp(opt));
    ASSERT_TRUE(sims.back()) << "quorvex-sim did not start";
    names.push_back(at(sims.back()->port()));
    silent[names.back()] = mute;
    list += (list.empty() ? "" : ",") + names.back();
  }
  constexpr int kLimitMs = 400;
  auto run = start_cli({"--json", "-l", "100", "-o", "0.4", "-r", "8", list});
  ASSERT_TRUE(run);
  const std::int64_t t0 = mono_ms();
  constexpr int kCycles = 4;
  std::map<int, std::vector<Timed>> polls;  // by poll number
  for (int n = 0; n < 6 * kCycles; ++n) {
    Timed t;
    ASSERT_TRUE(next_json(run->child(), t0, t)) << "line " << n;
    polls[static_cast<int>(t.j["poll"].number)].push_back(t);
  }
  std::vector<std::string> rest;
  EXPECT_EQ(interrupt(run->child(), rest), 1);

  std::int64_t last_start = -1;
  for (int k = 1; k <= kCycles; ++k) {
    SCOPED_TRACE("poll " + std::to_string(k));
    const auto &lines = polls[k];
    ASSERT_EQ(lines.size(), 6u);
    std::map<std::string, int> seen;
    std::int64_t first_silent = -1, last_live = -1;
    for (const Timed &t : lines) {
      const std::string name = t.j["target"].text;
      ++seen[name];
      if (silent.at(name)) {
        EXPECT_FALSE(t.j["ok"].boolean);
        EXPECT_EQ(t.j["reason"].text, "Timeout");
        if (first_silent < 0) first_silent = t.ms;
      } else {
        EXPECT_TRUE(t.j["ok"].boolean) << name;
        EXPECT_EQ(t.j["values"].items.at(0)["value"].number, 7) << name;
        last_live = t.ms;
      }
    }
    EXPECT_EQ(seen.size(), 6u);
    const std::int64_t start = lines.front().ms;
    EXPECT_LT(last_live, first_silent) << "the live values come before the silent ones' limit";
    EXPECT_LT(last_live - start, kLimitMs / 2);
    if (last_start >= 0) {
      // The period is shorter than the limit: a cycle lasts the limit, once.
      EXPECT_GE(start - last_start, kLimitMs - 50);
      EXPECT_LT(start - last_start, 2 * kLimitMs - 50) << "not one limit per silent target";
    }
    last_start = start;
  }

  const auto stats = statistics(run->err_lines());
  int sent = 0, received = 0;
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(stats.count(name), 1u);
    const Stats &s = stats.at(name);
    EXPECT_GE(s.sent, kCycles);
    EXPECT_EQ(s.received, silent.at(name) ? 0 : s.sent);
    EXPECT_EQ(s.errors, s.sent - s.received);
    sent += s.sent;
    received += s.received;
  }
  ASSERT_EQ(stats.count("6 targets"), 1u);
  EXPECT_EQ(stats.at("6 targets").sent, sent);
  EXPECT_EQ(stats.at("6 targets").received, received);
}

// Three devices of the farm: the first answers 300 ms late, the second
// never, the third at once. Their values are taken in the order they come,
// each target's its own, and the silent one fails at its own limit; -v
// names each frame's target.
TEST(PollerTargets, RepliesAreTakenInTheOrderTheyCome) {
  auto farm = Farm::start({"--late", "0:300", "--silent", "1"});
  ASSERT_NE(farm, nullptr);
  const std::string p = std::to_string(farm->port());
  const std::string names[] = {"127.0.0.1:" + p, "localhost:" + p, "[::ffff:127.0.0.1]:" + p};
  const CliRun out = run_cli({"-1", "--json", "-v", "-o", "0.6", "-r", "101", "-c", "3", "-p", p, three_names(farm->port())});
  EXPECT_EQ(out.code, 1) << out.text();
  EXPECT_LT(out.ms, 1500) << "one limit, not the sum of the waits";
  ASSERT_EQ(out.lines.size(), 3u) << out.text();
  const int order[] = {2, 0, 1};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto j = Json::parse(out.lines[k]);
    ASSERT_TRUE(j) << out.lines[k];
    const int i = order[k];
    EXPECT_EQ((*j)["target"].text, names[i]) << out.lines[k];
    EXPECT_EQ((*j)["poll"].number, 1);
    EXPECT_EQ((*j)["unit"].number, 1);
    if (i == 1) {
      EXPECT_FALSE((*j)["ok"].boolean);
      EXPECT_EQ((*j)["reason"].text, "Timeout");
      EXPECT_EQ((*j)["error"].text, "no reply in time");
      continue;
    }
    ASSERT_EQ((*j)["values"].items.size(), 3u) << out.lines[k];
    for (std::size_t v = 0; v < 3; ++v)
      EXPECT_EQ((*j)["values"].items[v]["value"].number, Farm::value(i, 100 + static_cast<std::uint32_t>(v)));
  }
  // Three requests, two replies, each frame line ending with its target.
  std::map<std::string, int> frames;
  for (const std::string &l : out.err)
    for (const std::string &n : names)
      if (l.size() > n.size() && l.compare(l.size() - n.size() - 2, n.size() + 2, "  " + n) == 0)
        ++frames[l.substr(13, 2) + " " + n];
  EXPECT_EQ(frames, (std::map<std::string, int>{{"TX " + names[0], 1}, {"TX " + names[1], 1}, {"TX " + names[2], 1},
                                                {"RX " + names[0], 1}, {"RX " + names[2], 1}}))
      << out.text();
}

// The requests a refusal calls for (the pair before a register, then the
// input registers) follow the refusing device's own answers, while the
// other target's reply is awaited: that one is taken when it comes, not
// after the refusing device's four exchanges.
TEST(PollerTargets, RetriesFollowTheirOwnDevicesAnswers) {
  FaultServer refusing([](ServerConn &c) {
    for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame()) {
      c.pause(150);
      c.send(exception_reply(f, 2));
    }
  });
  auto farm = Farm::start({"--late", "0:450"});
  ASSERT_NE(farm, nullptr);
  const CliRun out =
      run_cli({"-1", "--json", "--fallback-input", "-r", "5", at(refusing.port()) + "," + at(farm->port())});
  EXPECT_EQ(out.code, 1) << out.text();
  ASSERT_EQ(out.lines.size(), 2u) << out.text();
  const auto first = Json::parse(out.lines[0]), second = Json::parse(out.lines[1]);
  ASSERT_TRUE(first && second) << out.text();
  EXPECT_EQ((*first)["target"].text, at(farm->port()));
  EXPECT_TRUE((*first)["ok"].boolean);
  EXPECT_EQ((*first)["values"].items.at(0)["value"].number, Farm::value(0, 4));
  EXPECT_EQ((*second)["target"].text, at(refusing.port()));
  EXPECT_FALSE((*second)["ok"].boolean);
  EXPECT_EQ((*second)["exception"].number, 2);
  const std::vector<Bytes> frames = refusing.frames();
  ASSERT_EQ(frames.size(), 4u);
  const int asked[][2] = {{3, 4}, {3, 3}, {4, 4}, {4, 3}};  // function code, first register
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(frames[i].at(7), asked[i][0]) << i;
    EXPECT_EQ(frames[i].at(8) << 8 | frames[i].at(9), asked[i][1]) << i;
  }
  EXPECT_LT(out.ms, 1000) << "the waits ran side by side (600 ms and 450 ms)";
}

// Every network link polls a list the same way: a silent simulator among
// two that answer costs them nothing.
TEST(PollerTargets, EveryNetworkLinkPollsAList) {
  struct Link { const char *mode, *name; };
  for (const Link link : {Link{"tcp", "Modbus TCP"}, Link{"rtutcp", "Modbus RTU over TCP"}, Link{"udp", "Modbus UDP"}}) {
    SCOPED_TRACE(link.mode);
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::string list;
    for (const bool mute : {false, true, false}) {
      SimOptions opt;
      if (mute) opt.extra = {"--mute-every", "1"};
      const std::string m = link.mode;
      sims.push_back(m == "tcp" ? SimProcess::tcp(opt) : m == "udp" ? SimProcess::udp(opt) : SimProcess::rtu_over_tcp(opt));
      ASSERT_TRUE(sims.back());
      list += (list.empty() ? "" : ",") + at(sims.back()->port());
    }
    const CliRun out = run_cli({"-m", link.mode, "-1", "-o", "0.5", "-r", "8", "-c", "2", list});
    EXPECT_EQ(out.code, 1) << out.text();
    EXPECT_LT(out.ms, 1800);
    EXPECT_EQ(out.lines.at(0).rfind(std::string("quorvex: ") + link.name + " to 3 targets (", 0), 0u) << out.text();
    const auto got = blocks(out);
    for (std::size_t i : {0u, 2u})
      EXPECT_EQ(got.at("-- Polling slave 1 at " + at(sims[i]->port()) + "..."),
                (std::vector<std::string>{"[8]: 7", "[9]: 8"}))
          << out.text();
    EXPECT_EQ(out.err, (std::vector<std::string>{"-- poll 1, slave 1 at " + at(sims[1]->port()) +
                                                 " failed: no reply in time"}));
  }
}

// A bad list is refused before anything is sent: exit 2, the reason on
// standard error, nothing on standard output, no connection made.
TEST(PollerTargets, BadListsAreRefusedBeforeAnythingIsSent) {
  FaultServer server([](ServerConn &c) { c.peer_closed(5000); });
  const std::string p = at(server.port());
  struct Row { std::vector<std::string> args; const char *why; };
  const Row rows[] = {
      {{p + ",,localhost"}, "item 2 is empty"},
      {{p + ","}, "item 2 is empty"},
      {{p + ",localhost:0"}, "accepts a port from 1 to 65535"},
      {{p + ",localhost:99999"}, "accepts a port from 1 to 65535"},
      {{p + ",/dev/ttyUSB0"}, "a serial device, not a host"},
      {{"-m", "rtu", "/dev/ttyS0,/dev/ttyS1"}, "a list of targets is for -m tcp, rtutcp, udp and tls"},
      {{p + "," + p}, "the same host and port as an earlier one"},
      {{"-r", "3", p + ",localhost", "5"}, "a write goes to one target"},
      {{"--id", p + ",localhost"}, "reads the identification of one device"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.why);
    const CliRun out = run_cli(r.args);
    EXPECT_EQ(out.code, 2) << out.text();
    EXPECT_TRUE(out.lines.empty()) << out.text();
    ASSERT_EQ(out.err.size(), 2u) << out.text();
    EXPECT_NE(out.err[0].find(r.why), std::string::npos) << out.err[0];
  }
  EXPECT_EQ(server.accepted(), 0);
}

}  // namespace
}  // namespace qvx::test

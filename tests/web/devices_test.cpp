// quorvex-web with several devices in one view, polled from one thread
// through QuorvexMaster and WaitAny: a device that never answers costs a
// cycle one reply limit, however many blocks it has, and holds up neither
// the other device nor the commands; names, row types, counts per block,
// writes of several values with either function code, the history, logs
// under --log-dir only, and the workspace saved, loaded and refused whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"
#include "web_rig.hpp"

namespace qvx::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using View = WebView;


json tcp_link(std::uint16_t port) { return {{"mode", "tcp"}, {"host", "127.0.0.1"}, {"port", port}}; }

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Fifteen blocks of a device that accepts and never answers, beside a live
// one: each cycle costs one limit (2 s on TCP), not sixteen; the live
// device's block is read in every cycle; a write to it and a disconnect of
// the silent one take effect at once.
TEST(WebDevices, ASilentDeviceCostsOneLimitAndHoldsUpNothing) {
  auto live = SimProcess::tcp();
  auto mute = SimProcess::tcp(SimOptions{.extra = {"--mute-every", "1"}});
  ASSERT_TRUE(live && mute);
  View v(start_web({"-p", std::to_string(live->port()), "-r", "1", "-c", "10", "-l", "100", "127.0.0.1"}));
  ASSERT_TRUE(v.started()) << v.process().first_line;
  int status = 0;
  json r = v.post({{"cmd", "connect"}, {"device", 1}, {"name", "silent"}, {"link", tcp_link(mute->port())}}, &status);
  ASSERT_EQ(status, 200) << r.dump();
  json blocks = json::array({{{"device", 0}, {"address", 0}, {"count", 10}}});
  for (int i = 0; i < 15; ++i) blocks.push_back({{"device", 1}, {"address", 100 * i}, {"count", 10}});
  r = v.post({{"cmd", "blocks"}, {"blocks", blocks}}, &status);
  ASSERT_EQ(status, 200) << r.dump();

  const json p = v.poll_until([](const json &p) { return p["blocks"].size() == 16 && !p["blocks"][1]["ok"].get<bool>(); });
  ASSERT_TRUE(p.is_object());
  EXPECT_LT(p["poll_ms"].get<double>(), 3500) << p.dump();  // one limit, not 15 x 2 s
  EXPECT_EQ(p["blocks"][0]["ok"], true);
  EXPECT_EQ(p["blocks"][0]["values"][9], 9);
  EXPECT_EQ(p["blocks"][1]["error"], "no reply in time") << p["blocks"][1];
  EXPECT_EQ(p["blocks"][2]["error"], "not read: silent did not answer in time") << p["blocks"][2];
  EXPECT_EQ(p["status"]["device"], 1);
  EXPECT_GE(p["blocks"][1]["errors"].get<int>(), 1);

  // While the silent device's read waits, a write to the live one goes out.
  const auto t0 = Clock::now();
  r = v.post({{"cmd", "write"}, {"device", 0}, {"address", 5}, {"value", 555}}, &status);
  EXPECT_EQ(r["message"], "written: 555 (uint16 at address 5, device 1)") << r.dump();
  EXPECT_LT(ms_since(t0), 1000);
  const auto t1 = Clock::now();
  r = v.post({{"cmd", "disconnect"}, {"device", 1}}, &status);
  EXPECT_EQ(r["message"], "disconnected");
  EXPECT_LT(ms_since(t1), 2500);  // within one limit
  const json after = v.poll_until([](const json &p) { return p["blocks"][0]["values"][5] == 555; });
  ASSERT_TRUE(after.is_object());
  EXPECT_LT(after["poll_ms"].get<double>(), 500) << after.dump();
  EXPECT_EQ(after["blocks"][1]["error"], "disconnected");
}

// Two units on one serial line share it: one open of the tty, their blocks
// in turn, and a unit that does not answer holds up neither the other unit
// nor the line (the line stays open after a time-out).
TEST(WebDevices, UnitsOnOneLineShareItAndASilentOneHoldsUpNoOther) {
  auto pair = PtyPair::open();
  ASSERT_TRUE(pair);
  auto sim = SimProcess::rtu(pair->b(), 19200);  // answers unit 1
  ASSERT_TRUE(sim);
  View v(start_web({"-m", "rtu", "-a", "2,1", "-r", "1", "-c", "4", "-l", "100", pair->a()}));
  ASSERT_TRUE(v.started()) << v.process().first_line;
  const json s = v.state()["settings"];
  ASSERT_EQ(s["devices"].size(), 2u);
  EXPECT_EQ(s["blocks"][1]["device"], 1);
  json first;
  for (int n = 0; n < 3; ++n) {
    const json p = v.poll_until([&](const json &p) {
      return p["blocks"][1]["ok"] == true && p["blocks"][1]["values"] == json::array({0, 1, 2, 3}) &&
             p["blocks"][0]["error"] == "no reply in time" &&
             (first.is_null() || p["blocks"][1]["valid"].get<int>() > first["blocks"][1]["valid"].get<int>());
    });
    ASSERT_TRUE(p.is_object()) << v.state()["poll"].dump();
    EXPECT_EQ(p["devices"][0]["connected"], true);  // the line stays open for unit 1
    first = p;
  }
  int opened = 0;
  const std::string fds = "/proc/" + std::to_string(v.process().child->pid()) + "/fd";
  for (int fd = 0; fd < 256; ++fd) {
    char target[256] = {};
    const ssize_t n = readlink((fds + "/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == pair->a()) ++opened;
  }
  EXPECT_EQ(opened, 1);
  // One line, one rate: a unit at another baud on it is refused.
  int status = 0;
  const json r = v.post({{"cmd", "connect"}, {"device", 2}, {"link", {{"mode", "rtu"}, {"device", pair->a()}, {"baud", 9600}}}}, &status);
  EXPECT_NE(r.value("message", "").find("share its baud rate"), std::string::npos) << r.dump();
}

// Names, row types, counts; writes of several values in one request (16) or
// one each (6), and the refusals; the history of a value from before it
// was asked for.
TEST(WebDevices, RowsCountsWritesAndHistory) {
  auto sim = SimProcess::tcp();
  auto udp = SimProcess::udp();
  ASSERT_TRUE(sim && udp);
  View v(start_web({"-p", std::to_string(sim->port()), "-r", "1", "-c", "2", "-l", "50", "127.0.0.1"}));
  ASSERT_TRUE(v.started());
  int status = 0;
  json r = v.post({{"cmd", "connect"}, {"device", 1}, {"name", "meter"},
                   {"link", {{"mode", "udp"}, {"host", "127.0.0.1"}, {"port", udp->port()}}}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  // Block 0: register 30 as uint16, 31-32 a float named "flow", 33 an int16;
  // block 1 on the other device: coils 0-3.
  r = v.post({{"cmd", "blocks"},
              {"blocks", {{{"address", 30}, {"count", 3}, {"rows", {{{"name", "raw"}}, {{"name", "flow"}, {"type", "float"}}, {{"type", "int16"}}}}},
                          {{"device", 1}, {"address", 0}, {"count", 4}, {"table", "coils"}, {"rows", {{{"name", "pump"}}}}}}}},
             &status);
  ASSERT_EQ(status, 200) << r.dump();
  const json s = v.state()["settings"];
  EXPECT_EQ(s["blocks"][0]["words"], 4);
  EXPECT_EQ(s["blocks"][0]["rows"][1], json({{"name", "flow"}, {"type", "float"}}));
  EXPECT_EQ(s["devices"][1]["shown"], "meter");

  // 16: a float (two registers, high word first) and the int16 after it in one request.
  r = v.post({{"cmd", "write"}, {"address", 31}, {"type", "float"}, {"values", {"-2.5"}}, {"fc", 16}});
  EXPECT_EQ(r["ok"], true) << r.dump();
  r = v.post({{"cmd", "write"}, {"address", 33}, {"type", "int16"}, {"values", {-7, 8}}, {"fc", 6}});
  EXPECT_EQ(r["message"], "written: -7, 8 (2 int16 values at address 33, function code 6, device 1)") << r.dump();
  // One register with 16, for a device that takes only "write multiple registers".
  r = v.post({{"cmd", "write"}, {"address", 5}, {"value", 1}, {"fc", 16}});
  EXPECT_EQ(r["message"], "written: 1 (uint16 at address 5, function code 16, device 1)") << r.dump();
  r = v.post({{"cmd", "write"}, {"device", 1}, {"table", "coils"}, {"address", 1}, {"values", {1, 1, 0}}});
  EXPECT_EQ(r["message"], "written: 1, 1, 0 (3 coils from 1, function code 15, meter)") << r.dump();
  const json p = v.poll_until([](const json &p) {
    return p["blocks"][0]["ok"] == true && p["blocks"][0]["values"] == json::array({30, -2.5, -7}) &&
           p["blocks"][1]["values"] == json::array({1, 1, 1, 0});
  });
  ASSERT_TRUE(p.is_object()) << v.state()["poll"].dump();
  EXPECT_EQ(p["blocks"][0]["words"], json::array({30, 0xC020, 0, 0xFFF9}));
  EXPECT_GT(p["blocks"][0]["valid"].get<int>(), 0);
  EXPECT_EQ(p["blocks"][0]["errors"], 0);

  const struct {
    json body;
    const char *says;
  } refused[] = {
      {{{"cmd", "write"}, {"address", 5}, {"value", 1}, {"fc", 15}}, "registers are written with 6 (one each) or 16"},
      {{{"cmd", "write"}, {"address", 5}, {"values", json::array()}}, "at least one value"},
      {{{"cmd", "write"}, {"address", 5}, {"values", {1, "x"}}}, "values[1]: value 'x'"},
      {{{"cmd", "write"}, {"address", 5}, {"type", "double"}, {"values", std::vector<int>(31, 1)}}, "at most 123 registers"},
      {{{"cmd", "write"}, {"address", 5}, {"value", 1}, {"values", {1}}}, "not both"},
      {{{"cmd", "write"}, {"device", 2}, {"address", 5}, {"value", 1}}, "there is no device 3"},
      {{{"cmd", "blocks"}, {"blocks", {{{"device", 2}, {"address", 0}}}}}, "the view has 2 devices"},
      {{{"cmd", "blocks"}, {"blocks", {{{"address", 0}, {"count", 2}, {"rows", json::array({json::object(), json::object(), json::object()})}}}}}, "3 rows for 2 values"},
      {{{"cmd", "blocks"}, {"blocks", {{{"address", 0}, {"count", 123}, {"rows", json::array({{{"type", "double"}}})}}}}},
       "rows take 126 registers"},
      {{{"cmd", "blocks"}, {"blocks", {{{"address", 0}, {"count", 2}, {"table", "coils"}, {"rows", {{{"type", "float"}}}}}}}},
       "hold bits"},
      {{{"cmd", "blocks"}, {"blocks", {{{"address", 0}, {"rows", {{{"name", std::string(65, 'n')}}}}}}}}, "at most 64 bytes"},
      {{{"cmd", "remove_device"}}, "device: missing"},
  };
  const json before = v.state()["settings"];
  for (const auto &c : refused) {
    SCOPED_TRACE(c.body.dump());
    r = v.post(c.body, &status);
    EXPECT_EQ(r["ok"], false);
    const std::string said = r.value("error", r.value("message", ""));
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
  EXPECT_EQ(v.state()["settings"]["blocks"], before["blocks"]);

  // The history of the named float has every poll since the blocks came.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const json h = v.get("/api/history?key=0:holding:31:float:high");
  ASSERT_TRUE(h.is_object());
  ASSERT_GE(h["t"].size(), 2u) << h.dump();
  EXPECT_EQ(h["t"].size(), h["v"].size());
  EXPECT_EQ(h["v"].back(), -2.5);
  EXPECT_TRUE(v.get("/api/history?key=0:holding:32:float:high").is_null());  // no value starts there

  r = v.post({{"cmd", "remove_device"}, {"device", 1}});
  EXPECT_EQ(r["message"], "removed meter and its blocks") << r.dump();
  EXPECT_EQ(v.state()["settings"]["blocks"].size(), 1u);
}

// CSV logs go into --log-dir and nowhere else.
TEST(WebDevices, LogsChosenValuesUnderTheLogDirectoryOnly) {
  auto sim = SimProcess::tcp();
  ASSERT_TRUE(sim);
  TempDir logs, other;
  ASSERT_EQ(symlink((other.path + "/escape.csv").c_str(), (logs.path + "/link.csv").c_str()), 0);
  ASSERT_EQ(mkdir((logs.path + "/sub").c_str(), 0755), 0);
  View v(start_web({"--log-dir", logs.path, "-p", std::to_string(sim->port()), "-r", "1001", "-c", "2", "-l", "50",
                    "127.0.0.1"}));
  ASSERT_TRUE(v.started());
  const json values = {{{"address", 1000}}, {{"address", 1001}}};
  const struct {
    std::string file;
    const char *says;
  } refused[] = {
      {"../outside.csv", "outside the log directory"},
      {other.path + "/x.csv", "outside the log directory"},
      {"/etc/quorvex.csv", "outside the log directory"},
      {"link.csv", "is a symbolic link"},
      {"sub", "Is a directory"},
      {"missing/x.csv", "outside the log directory"},
      {"", "names no file"},
      {"a\nb.csv", "control character"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.file);
    const json r = v.post({{"cmd", "log"}, {"action", "start"}, {"file", c.file}, {"values", values}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_NE(r["message"].get<std::string>().find(c.says), std::string::npos) << r.dump();
  }
  EXPECT_TRUE(v.state()["settings"]["log"].is_null());
  json r = v.post({{"cmd", "log"}, {"action", "start"}, {"file", "sub/plant.csv"}, {"values", values}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  const json p = v.poll_until([](const json &p) { return p["log"].is_object() && p["log"]["rows"].get<int>() >= 3; });
  ASSERT_TRUE(p.is_object());
  EXPECT_NE(p["log"]["file"].get<std::string>().find("/sub/plant.csv"), std::string::npos);
  r = v.post({{"cmd", "log"}, {"action", "stop"}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_NE(r["message"].get<std::string>().find("log stopped: "), std::string::npos) << r.dump();
  std::istringstream csv(logs.read("sub/plant.csv"));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, "time,holding 1000 (uint16),holding 1001 (uint16)");
  int rows = 0;
  while (std::getline(csv, line)) {
    ++rows;
    EXPECT_TRUE(line.size() > 25 && line[4] == '-' && line[10] == 'T' && line[23] == 'Z') << line;
    EXPECT_NE(line.find(",1001"), std::string::npos) << line;  // register 1001 holds 1001
  }
  EXPECT_GE(rows, 3);
  struct stat st{};
  EXPECT_NE(lstat((other.path + "/escape.csv").c_str(), &st), 0);

  WebProcess none = start_web({"-p", std::to_string(sim->port()), "127.0.0.1"});
  ASSERT_NE(none.port, 0);
  auto c = none.client();
  auto res = c.Post("/api/command", json{{"cmd", "log"}, {"action", "start"}, {"file", "x.csv"}, {"values", values}}.dump(),
                    "application/json");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("start quorvex-web with --log-dir DIR"), std::string::npos) << res->body;
}

// Save writes the workspace; a new start with it has the same devices,
// blocks, names and trend. A workspace that is not valid, too big or names
// a port that is no tty is refused with the reason, at start and from the
// page, and nothing of it is loaded.
TEST(WebDevices, TheWorkspaceIsSavedLoadedAndRefusedWhole) {
  auto sim = SimProcess::tcp();
  ASSERT_TRUE(sim);
  TempDir d;
  const std::string ws = d.path + "/plant.json";
  {
    View v(start_web({"--workspace", ws, "-p", std::to_string(sim->port()), "-r", "1", "-c", "2", "127.0.0.1"}));
    ASSERT_TRUE(v.started());
    ASSERT_EQ(v.post({{"cmd", "connect"}, {"device", 1}, {"name", "second"}, {"link", tcp_link(sim->port())}, {"unit", 2}})["ok"], true);
    ASSERT_EQ(v.post({{"cmd", "blocks"},
                      {"blocks", {{{"address", 10}, {"count", 2}, {"rows", {{{"name", "level"}, {"type", "int16"}}}}},
                                  {{"device", 1}, {"address", 20}, {"count", 1}, {"type", "float"}}}}})["ok"],
              true);
    ASSERT_EQ(v.post({{"cmd", "trend"}, {"values", {{{"address", 10}, {"type", "int16"}}}}})["ok"], true);
    ASSERT_EQ(v.post({{"cmd", "rate"}, {"interval_ms", 250}})["ok"], true);
    const json r = v.post({{"cmd", "save"}});
    EXPECT_EQ(r["message"], "saved: " + ws) << r.dump();
    const json file = v.get("/api/workspace");
    EXPECT_EQ(file["blocks"][0]["rows"][0]["name"], "level");
  }
  std::ifstream in(ws);
  const json saved = json::parse(in, nullptr, false);
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["devices"].size(), 2u);
  EXPECT_EQ(saved["devices"][1]["name"], "second");
  EXPECT_EQ(saved["interval_ms"], 250);
  {
    View v(start_web({"--workspace", ws}));
    ASSERT_TRUE(v.started()) << v.process().first_line;
    const json s = v.state()["settings"];
    EXPECT_EQ(s["devices"][1]["unit"], 2);
    EXPECT_EQ(s["blocks"][0]["rows"][0], json({{"name", "level"}, {"type", "int16"}}));
    EXPECT_EQ(s["trend"], json::array({{{"device", 0}, {"table", "holding"}, {"address", 10}, {"type", "int16"}, {"order", "high"}}}));
    EXPECT_TRUE(v.poll_until([](const json &p) { return p["blocks"][0]["values"] == json::array({10, 11}); }).is_object());

    // From the page: a bad workspace changes nothing.
    const json before = v.state()["settings"];
    json bad = saved;
    bad["devices"][0]["link"] = {{"mode", "rtu"}, {"device", ws}};
    int status = 0;
    json r = v.post({{"cmd", "load"}, {"workspace", bad}}, &status);
    EXPECT_EQ(status, 400);
    EXPECT_NE(r["error"].get<std::string>().find("is a regular file, not a serial port; nothing loaded"), std::string::npos) << r.dump();
    bad = saved;
    bad["blocks"][1]["device"] = 5;
    r = v.post({{"cmd", "load"}, {"workspace", bad}}, &status);
    EXPECT_EQ(status, 400);
    EXPECT_NE(r["error"].get<std::string>().find("blocks[1].device 5"), std::string::npos) << r.dump();
    EXPECT_EQ(v.state()["settings"], before);
    bad = saved;
    bad["devices"][1]["unit"] = 7;
    r = v.post({{"cmd", "load"}, {"workspace", bad}}, &status);
    EXPECT_EQ(status, 200) << r.dump();
    EXPECT_EQ(v.state()["settings"]["devices"][1]["unit"], 7);
  }
  int master = -1, slave = -1;
  std::string pty;
  ASSERT_TRUE(open_raw_pty(&master, &slave, &pty));
  json rtu = saved;
  rtu["devices"][0]["link"] = {{"mode", "rtu"}, {"device", pty}, {"baud", 9600}};
  const struct {
    std::string name, body;
    int status;
    const char *says;
  } files[] = {
      {"not-json.json", "{\"devices\": [", 2, "not valid JSON"},
      {"deep.json", std::string(500, '[') + std::string(500, ']'), 2, "nested deeper than 400"},
      {"big.json", std::string(300 * 1024, ' ') + "{}", 2, "too big"},
      {"no-devices.json", R"({"devices": []})", 2, "at least one device"},
      {"file-port.json", [&] { json j = saved; j["devices"][0]["link"] = {{"mode", "rtu"}, {"device", "/dev/null"}}; return j.dump(); }(),
       2, "not a tty"},
      {"bad-block.json", [&] { json j = saved; j["blocks"][0]["count"] = 0; return j.dump(); }(), 2, "blocks[0].count 0"},
      {"rtu.json", rtu.dump(), 0, ""},
  };
  for (const auto &f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = d.file(f.name, f.body);
    std::string out;
    EXPECT_EQ(run_web({"--listen", "127.0.0.1:0", "--seconds", "1", "--workspace", path}, out, true), f.status) << out;
    if (f.status) {
      EXPECT_NE(out.find(f.says), std::string::npos) << out;
      EXPECT_NE(out.find("nothing loaded"), std::string::npos) << out;
    }
  }
  close(slave);
  close(master);
}

}  // namespace
}  // namespace qvx::test

// quorvex-web over HTTP, connected to the simulator: every bad request gets
// its message and changes nothing, good commands take effect, the page and
// its event stream are served; and the command line.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands.hpp"
#include "support/sim_process.hpp"
#include "web_rig.hpp"

namespace qvx::test {
namespace {

using nlohmann::json;

// Each test gets a simulator and a quorvex-web process of its own, so a write or a changed setting
// in one test cannot reach the next. The tests act through HTTP alone: post() sends a command,
// state() reads the result once, and poll_until() waits for a poll that shows the effect.
class WebServer : public ::testing::Test {
 protected:
  // The simulator starts first because its port goes on the web server's command line. A failed
  // ASSERT here makes gtest skip the test body, so the tests may rely on both processes being up.
  void SetUp() override {
    sim_ = SimProcess::tcp();
    ASSERT_TRUE(sim_);
    // Holding registers 0..9 hold 0..9 in the simulator.
    web_ = start_web({"-p", std::to_string(sim_->port()), "-r", "1", "-c", "10", "-l", "50", "127.0.0.1"});
    // Port 0 stands for a server that did not come up; its first line of output is then the best
    // hint at the reason.
    ASSERT_NE(web_.port, 0) << web_.first_line;
  }

  // Gives JSON null when there is no answer or a status other than 200. Callers that index the
  // result, as in state()["settings"], then get null and a failed comparison instead of an
  // exception.
  json state() {
    auto c = web_.client();
    auto r = c.Get("/api/state");
    if (!r || r->status != 200) return nullptr;
    return json::parse(r->body);
  }

  // A failed transfer gives an empty Result, so test it before using ->. The content type is a
  // parameter so that a test can send a wrong one.
  httplib::Result post(const std::string &body, const char *type = "application/json") {
    auto c = web_.client();
    return c.Post("/api/command", body, type);
  }

  // Waits for a poll taken after now whose first block satisfies `want`.
  template <class F>
  bool poll_until(F want, int tries = 100) {
    // Milliseconds since the epoch on the system clock, to compare with the poll's own "t". Polls
    // stamped before the call are passed over, so a value left from before a command cannot
    // satisfy the wait.
    const double since = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    // With a 50 ms sleep after each miss, the default 100 tries wait at least 5 s before giving
    // up, and 400 tries at least 20 s.
    for (int i = 0; i < tries; ++i) {
      const json s = state();
      // The checks run left to right and each guards the next: the state may be null, and "poll"
      // may not be an object yet. `want` is handed the whole poll, so it can also test the
      // connection, the status and the counters.
      if (s.is_object() && s["poll"].is_object() && s["poll"]["t"].get<double>() > since && want(s["poll"])) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Running out of tries is reported as false, not as a test failure; the caller's EXPECT or
    // ASSERT decides what it means.
    return false;
  }

  // Declared before web_ and so destroyed after it: members go in reverse order, and the simulator
  // outlives the server that polls it.
  std::unique_ptr<SimProcess> sim_;
  WebProcess web_;
};

// True when the first block was read and each of its ten values equals its index. "ok" is tested
// first so that the values of a failed read are not looked at. As register 5 must hold 5, this
// also shows that no stray write got through.
bool holds_0_to_9(const json &poll) {
  const json &b = poll["blocks"][0];
  if (!b["ok"].get<bool>()) return false;
  for (int i = 0; i < 10; ++i)
    if (b["values"][i] != i) return false;
  return true;
}

// `says` is a part of the expected message, not the whole of it. `body` is a std::string because
// some bodies are built at run time and one holds bytes that are not UTF-8.
struct Bad {
  std::string body;
  int status;
  const char *says;
};

// Runs all the bad commands against one server, then compares the settings and the registers with
// those from before. A command that was refused but half applied would show up at the end.
TEST_F(WebServer, BadCommandsGetTheirMessageAndChangeNothing) {
  ASSERT_TRUE(poll_until(holds_0_to_9));
  const json before = state()["settings"];
  // Builds 17 blocks, one more than the 16 allowed. Each is valid by itself, so the number of
  // blocks is what gets refused.
  std::string many = R"({"cmd":"blocks","blocks":[)";
  for (int i = 0; i < 17; ++i) many += std::string(i ? "," : "") + R"({"address":0})";
  many += "]}";
  // Many cases sit just past a limit. 400 nested arrays pass the depth check and fail for not
  // being an object, while 401 fail on depth. 63 floats need 126 registers where a read takes 125,
  // so 62 is the most. 40 registers from 65500 would end at 65539. The 20000 open brackets are
  // never closed, yet the depth message is expected, so depth has to be judged before the syntax.
  // The 32700 pairs make 65400 bytes, just under 64 KiB.
  const Bad cases[] = {
      {"{", 400, "malformed JSON"},
      {"", 400, "malformed JSON"},
      {"[1,2]", 400, "a JSON object"},
      {"{}", 400, "cmd: missing"},
      {R"({"cmd":5})", 400, "cmd: expects text"},
      {R"({"cmd":"reboot"})", 400, "unknown command 'reboot'"},
      {"{\"cmd\":\"\xff\xfe\"}", 400, "malformed JSON"},  // not UTF-8
      {std::string(400, '[') + std::string(400, ']'), 400, "a JSON object"},
      {std::string(401, '[') + std::string(401, ']'), 400, "nested deeper than 400 levels"},
      {std::string(32700, '[') + std::string(32700, ']'), 400, "nested deeper than 400 levels"},  // 64 KiB
      {std::string(20000, '[') + "1", 400, "nested deeper than 400 levels"},
      {[] { std::string s; for (int i = 0; i < 500; ++i) s += R"({"a":)"; return s + "1" + std::string(500, '}'); }(),
       400, "nested deeper than 400 levels"},
      {R"({"cmd":"rate"})", 400, "interval_ms: missing"},
      {R"({"cmd":"rate","interval_ms":"fast"})", 400, "interval_ms \"fast\": accepts a whole number from 10"},
      {R"({"cmd":"rate","interval_ms":5})", 400, "from 10 to 86400000"},
      {R"({"cmd":"rate","interval_ms":1e30})", 400, "from 10 to 86400000"},
      {R"({"cmd":"blocks","blocks":{}})", 400, "blocks: expects an array"},
      {R"({"cmd":"blocks","blocks":[1]})", 400, "blocks[0] expects an object"},
      {R"({"cmd":"blocks","blocks":[{"address":-1}]})", 400, "blocks[0].address -1: accepts a whole number from 0 to 65534"},
      {R"({"cmd":"blocks","blocks":[{"address":65534}]})", 400, "past the last register"},
      {R"({"cmd":"blocks","blocks":[{"address":65500,"count":40}]})", 400, "past the last register"},
      {R"({"cmd":"blocks","blocks":[{"address":0,"count":63,"type":"float"}]})", 400, "accepts 1 to 62 values of type float"},
      {R"({"cmd":"blocks","blocks":[{"address":0,"count":0}]})", 400, "count 0"},
      {R"({"cmd":"blocks","blocks":[{"address":0,"type":"int64"}]})", 400, "type 'int64'"},
      {R"({"cmd":"blocks","blocks":[{"address":0,"order":3}]})", 400, "order: expects text"},
      {many, 400, "at most 16 blocks"},
      {R"({"cmd":"write","address":5})", 400, "value: missing"},
      {R"({"cmd":"write","address":70000,"value":1})", 400, "address 70000"},
      {R"({"cmd":"write","address":65534,"type":"float","value":1})", 400, "past the last register"},
      {R"({"cmd":"write","address":5,"value":"70000"})", 400, "'70000' does not fit uint16"},
      {R"({"cmd":"write","address":5,"type":"int16","value":40000})", 400, "does not fit int16"},
      {R"({"cmd":"write","address":5,"type":"float","value":"1e39"})", 400, "does not fit float"},
      {R"({"cmd":"write","address":5,"value":[1]})", 400, "is a number or its text"},
      {R"({"cmd":"write","address":5,"table":"input","value":1})", 400, "read-only"},
      {R"({"cmd":"write","address":5,"table":"discrete","value":1})", 400, "discrete inputs are read-only"},
      {R"({"cmd":"write","address":5,"table":"coils","value":2})", 400, "a coil accepts 0 (off) or 1 (on)"},
      {R"({"cmd":"write","address":5,"table":"coils","type":"float","value":1})", 400, "coils hold bits"},
      {R"({"cmd":"write","address":5,"table":"relays","value":1})", 400, "table 'relays'"},
      {R"({"cmd":"blocks","blocks":[{"address":0,"count":2001,"table":"coils"}]})", 400, "from 1 to 2000"},
      {R"({"cmd":"blocks","blocks":[{"address":0,"count":126}]})", 400, "accepts 1 to 125 values"},
      {R"({"cmd":"blocks","blocks":[{"address":65000,"count":600,"table":"discrete"}]})", 400,
       "past the last of the discrete inputs, 65534"},
      {R"({"cmd":"blocks","blocks":[{"address":0,"table":"coils","type":"int32"}]})", 400, "hold bits, each 0 or 1"},
      {R"({"cmd":"connect","link":"tcp"})", 400, "link: expects an object"},
      {R"({"cmd":"connect","link":{"mode":"serial"}})", 400,
       "link.mode 'serial': accepts tcp, rtutcp, asciitcp, udp, tls, rtu, ascii or usb"},
      {R"({"cmd":"connect","link":{"mode":"rtu","device":"/dev/ttyS0","format":"7E1"}})", 400,
       "link.format 7E1: RTU frames are binary and need 8 data bits"},
      {R"({"cmd":"connect","link":{"mode":"ascii","device":"/dev/ttyS0","format":"9N1"}})", 400,
       "link.format '9N1': accepts data bits, parity and stop bits such as 8N1"},
      {R"({"cmd":"connect","link":{"mode":"ascii","device":"/dev/ttyS0","format":8}})", 400, "link.format: expects text"},
      {R"({"cmd":"connect","link":{"mode":"rtu","device":"/dev/ttyS0","rs485":"on"}})", 400,
       "link.rs485 'on': accepts untouched (the port as the system set it), rts-on-send or rts-off-send"},
      {R"({"cmd":"connect","link":{"mode":"rtutcp","host":"127.0.0.1","echo":"maybe"}})", 400, "link.echo 'maybe': accepts learn"},
      {R"({"cmd":"connect","link":{"mode":"tls","host":"127.0.0.1","cert":"c.pem","key":"k.pem"}})", 400, "link.ca: missing"},
      {R"({"cmd":"connect","link":{"mode":"tls","host":"127.0.0.1","ca":["ca.pem"],"cert":"c.pem","key":"k.pem"}})", 400,
       "link.ca: expects text"},
      {R"({"cmd":"connect","link":{"mode":"tls","host":"127.0.0.1","ca":"/nonexistent/ca.pem","cert":"c","key":"k"}})", 400,
       "link.ca '/nonexistent/ca.pem': no such file"},
      {R"({"cmd":"connect","link":{"mode":"tcp","host":"127.0.0.1:1502"}})", 400, "give the port in its own field"},
      {R"({"cmd":"connect","link":{"mode":"tcp","host":"127.0.0.1","port":70000}})", 400, "link.port"},
      {R"({"cmd":"connect","link":{"mode":"udp","host":"127.0.0.1","port":0}})", 400, "link.port 0"},
      {R"({"cmd":"connect","link":{"mode":"udp","port":1502}})", 400, "link.host: missing"},
      {R"({"cmd":"connect","link":{"mode":"udp","host":""}})", 400, "accepts a host name, an IPv4 address or an IPv6"},
      {R"({"cmd":"connect","link":{"mode":"udp","host":"[::1"}})", 400, "link.host '[::1'"},
      {R"({"cmd":"connect","link":{"mode":"rtutcp","host":"plc 3"}})", 400, "a space or a control character"},
      {R"({"cmd":"connect","link":{"mode":"rtutcp","host":"a\u0000b"}})", 400, "a space or a control character"},
      {R"({"cmd":"connect","link":{"mode":"rtutcp","host":5}})", 400, "link.host: expects text"},
      {R"({"cmd":"connect","link":{"mode":"rtutcp","host":"127.0.0.1"},"unit":0})", 400, "broadcast in RTU and ASCII frames"},
      {R"({"cmd":"connect","link":{"mode":"asciitcp","host":"127.0.0.1"},"unit":0})", 400, "broadcast in RTU and ASCII frames"},
      {R"({"cmd":"connect","link":{"mode":"rtu","device":"/dev/ttyS0"},"unit":0})", 400, "broadcast"},
      {R"({"cmd":"connect","link":{"mode":"rtu","device":""}})", 400, "serial device path"},
  };
  for (const Bad &c : cases) {
    // The trace is cut to 80 characters because some bodies run to tens of thousands.
    SCOPED_TRACE(c.body.substr(0, 80));
    auto r = post(c.body);
    // Has to end the test: the next lines use the answer through ->, which an empty Result does
    // not allow.
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(r->status, c.status);
    // With exceptions off, a body that is not JSON parses to a discarded value. The next check
    // then fails and prints the body, where a throw would lose it.
    const json j = json::parse(r->body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r->body;
    EXPECT_EQ(j["ok"], false);
    EXPECT_NE(j["error"].get<std::string>().find(c.says), std::string::npos) << j["error"];
  }
  // Compares the settings as a whole, so a change to any of them counts, not just to the one a
  // case tried to set.
  EXPECT_EQ(state()["settings"], before);
  // Nothing reached the device: register 5 still holds 5.
  EXPECT_TRUE(poll_until(holds_0_to_9));
}

// These requests are refused for their size, type, origin, host, method or path, whatever command
// they carry. The foreign-origin case sends a valid disconnect, so that obeying it would be
// visible afterwards.
TEST_F(WebServer, RefusesRequestsThatAreNotCommandsFromThePage) {
  auto c = web_.client();
  // Holds an answer already received: the requests are sent, in order, while the array below is
  // initialised, and the loop only checks the results.
  struct Case {
    httplib::Result r;
    int status;
    const char *says;
  };
  // The foreign Host is sent with the server's real port, so the name alone is what makes it
  // wrong.
  const std::string port = std::to_string(web_.port);
  // The first body is 1 MiB of spaces. It must be refused for its size with 413, not as malformed
  // JSON with 400.
  Case cases[] = {
      {post(std::string(1 << 20, ' ')), 413, "request too large"},
      {post(R"({"cmd":"rate","interval_ms":100})", "text/plain"), 415, "Content-Type: application/json"},
      {c.Post("/api/command", {{"Origin", "http://evil.example"}}, R"({"cmd":"disconnect"})", "application/json"), 403,
       "only from the page"},
      {c.Get("/api/state", {{"Host", "evil.example:" + port}}), 403, "unknown Host"},
      {c.Get("/api/command"), 405, "POST a JSON command"},
      {c.Get("/nothing-here"), 404, "not found"},
  };
  for (Case &k : cases) {
    SCOPED_TRACE(k.says);
    ASSERT_TRUE(k.r);
    EXPECT_EQ(k.r->status, k.status);
    EXPECT_NE(k.r->body.find(k.says), std::string::npos) << k.r->body;
  }
  // Still connected, so the disconnect sent with a foreign Origin was not carried out.
  EXPECT_EQ(state()["settings"]["connected"], true);
  // The counterpart of the 403 above: with the page's own address as Origin the command is
  // accepted, so it is the value that is refused and not the presence of the header.
  auto same = c.Post("/api/command", {{"Origin", "http://127.0.0.1:" + port}}, R"({"cmd":"rate","interval_ms":60})",
                     "application/json");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 200) << same->body;
}

// One long sequence on one server, where later steps rest on earlier ones: each "blocks" command
// replaces the block list that the next polls are indexed by, and the disconnect must come after
// everything that needs the device. Effects are checked in later polls or in the settings, not
// just in the command's answer.
TEST_F(WebServer, GoodCommandsTakeEffect) {
  ASSERT_TRUE(poll_until(holds_0_to_9));
  auto r = post(R"({"cmd":"write","address":5,"value":"1234"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body)["ok"], true) << r->body;
  // The value was sent as the text "1234" and must come back as the number, read from the device
  // by a later poll.
  EXPECT_TRUE(poll_until([](const json &p) { return p["blocks"][0]["values"][5] == 1234; }));

  // A float and a double in two new blocks, written and read back in their word orders.
  r = post(R"({"cmd":"blocks","blocks":[{"address":20,"count":2,"type":"float","order":"low"},
                                        {"address":30,"count":1,"type":"double","order":"library"}]})");
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  // Each float takes two registers, so address 22 is the second value of the block at 20:
  // values[1], in words[2] and words[3]. -21.5 is 0xC1AC0000 as a float, and with the low word
  // first that reads 0 and then 0xC1AC.
  ASSERT_TRUE(post(R"({"cmd":"write","address":22,"type":"float","order":"low","value":-21.5})"));
  ASSERT_TRUE(post(R"({"cmd":"write","address":30,"type":"double","order":"library","value":"6.02214076e23"})"));
  // The size check comes first, so that a poll of the old, single block is not indexed for a
  // second one. The double is compared as text, which comes back with a "+" in the exponent.
  EXPECT_TRUE(poll_until([](const json &p) {
    return p["blocks"].size() == 2 && p["blocks"][0]["values"][1] == -21.5 && p["blocks"][0]["words"][2] == 0 &&
           p["blocks"][0]["words"][3] == 0xC1AC && p["blocks"][1]["text"][0] == "6.02214076e+23";
  }));

  // Input registers (input register i holds 0xFFFF - i), and the library's counters.
  r = post(R"({"cmd":"blocks","blocks":[{"address":10,"count":2,"table":"input"}]})");
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  // Registers 10 and 11 give 65535 - 10 = 65525 and 65535 - 11 = 65524. No time-out may have been
  // counted up to here.
  EXPECT_TRUE(poll_until([](const json &p) {
    return p["blocks"][0]["values"][0] == 65525 && p["blocks"][0]["values"][1] == 65524 &&
           p["counters"]["requests"].get<int>() > 0 && p["counters"]["replies"].get<int>() > 0 &&
           p["counters"]["timeouts"] == 0;
  }));

  // Coils and discrete inputs as blocks of their own (coil i is on when
  // i % 3 == 0, discrete input i is i & 1), and a coil written and read back.
  r = post(R"({"cmd":"blocks","blocks":[{"address":7,"count":5,"table":"coils"},
                                        {"address":64,"count":4,"table":"discrete"},
                                        {"address":0,"count":1}]})");
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  EXPECT_EQ(state()["settings"]["blocks"][0]["table"], "coils");
  // Coils 7 to 11 give 0, 0, 1, 0, 0, as 9 is the one multiple of 3 among them. Discrete inputs 64
  // to 67 alternate from 0 because 64 is even.
  EXPECT_TRUE(poll_until([](const json &p) {
    return p["blocks"][0]["ok"] == true && p["blocks"][0]["values"] == json::array({0, 0, 1, 0, 0}) &&
           p["blocks"][0]["text"][2] == "1" && p["blocks"][1]["values"] == json::array({0, 1, 0, 1});
  }));
  // Coil 8 is off to begin with, since 8 % 3 is 2, so switching it on shows as index 1 of the
  // block at 7. It is written once as text and once as a number, since both forms are accepted.
  r = post(R"({"cmd":"write","table":"coils","address":8,"value":"1"})");
  ASSERT_TRUE(r && r->status == 200);
  EXPECT_EQ(json::parse(r->body)["message"], "written: 1 (coil 8)") << r->body;
  EXPECT_TRUE(poll_until([](const json &p) { return p["blocks"][0]["values"] == json::array({0, 1, 1, 0, 0}); }));
  r = post(R"({"cmd":"write","table":"coils","address":8,"value":0})");
  ASSERT_TRUE(r && r->status == 200);
  EXPECT_EQ(json::parse(r->body)["ok"], true) << r->body;
  EXPECT_TRUE(poll_until([](const json &p) { return p["blocks"][0]["values"] == json::array({0, 0, 1, 0, 0}); }));

  r = post(R"({"cmd":"rate","interval_ms":250})");
  ASSERT_TRUE(r && r->status == 200);
  EXPECT_EQ(state()["settings"]["interval_ms"], 250);

  r = post(R"({"cmd":"disconnect"})");
  ASSERT_TRUE(r && r->status == 200);
  EXPECT_EQ(state()["settings"]["connected"], false);
  r = post(R"({"cmd":"write","address":5,"value":5})");  // disconnected: said so, nothing sent
  ASSERT_TRUE(r);
  // The status is 200 although nothing was written: 400 is for commands that are malformed or out
  // of range, and a well-formed one that could not be done says so in its message.
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body)["message"], "not written: disconnected; connect first") << r->body;

  // A connect to a port nobody listens on is applied and reports why it failed.
  r = post(R"({"cmd":"connect","link":{"mode":"tcp","host":"127.0.0.1","port":1},"unit":1})");
  ASSERT_TRUE(r && r->status == 200);
  // The same split as for the write: the command was valid and was applied, hence 200, but the
  // connection failed, hence "ok" false.
  EXPECT_EQ(json::parse(r->body)["ok"], false);
  EXPECT_NE(json::parse(r->body)["message"].get<std::string>().find("connect failed"), std::string::npos);
  // The new link replaces the old one even though it failed, so the polls report its error. Over
  // TCP the link counts as not connected, unlike the UDP link to a dead port in a later test.
  EXPECT_TRUE(poll_until([](const json &p) {
    return p["connected"] == false && p["ok"] == false && p["status"]["reason"] == 8 &&
           p["status"]["reason_text"] == "no such port, device or listener";
  }));
}

// Tells whether ::1 can be used, by binding a TCP socket to it. The zeroed port lets the system
// choose a free one, so the probe does not collide with a port in use. Tests that need IPv6 leave
// that part out when this is false.
bool ipv6_loopback() {
  const int s = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool v6 = s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  if (s >= 0) close(s);
  return v6;
}

std::string connect_body(const std::string &mode, const std::string &host, std::uint16_t port, int unit = 1) {
  return json{{"cmd", "connect"}, {"link", {{"mode", mode}, {"host", host}, {"port", port}}}, {"unit", unit}}.dump();
}

// The links to a host, chosen on the page: the simulator's registers over
// each, by name, by address and over IPv6, described as the poller describes them.
TEST_F(WebServer, ConnectsOverEveryLinkToAHost) {
  // These two simulators are for this test alone; the TCP case uses the fixture's. They must live
  // until the loop is done, as it connects to them in turn.
  auto rtutcp = SimProcess::rtu_over_tcp();
  auto udp = SimProcess::udp();
  ASSERT_TRUE(rtutcp && udp);
  // Stays empty on a machine without IPv6 loopback; the IPv6 case is then left out instead of
  // failing.
  std::unique_ptr<SimProcess> v6;
  if (ipv6_loopback()) v6 = SimProcess::tcp(SimOptions{.bind = "::1"});
  // `describe` is the text up to and including the colon before the port; the loop adds the port,
  // which is known only at run time.
  struct Case {
    std::string mode, host;
    std::uint16_t port;
    std::string describe;
  };
  std::vector<Case> cases = {
      {"tcp", "localhost", sim_->port(), "Modbus TCP localhost:"},
      {"rtutcp", "127.0.0.1", rtutcp->port(), "Modbus RTU over TCP 127.0.0.1:"},
      // UDP takes the first address a name gives, which may be ::1 for localhost.
      {"udp", "127.0.0.1", udp->port(), "Modbus UDP 127.0.0.1:"},
  };
  if (v6) cases.push_back({"tcp", "[::1]", v6->port(), "Modbus TCP [::1]:"});
  // The server is not restarted between cases, so each connect also has to replace the link before
  // it. The registers read the same over each link, so it is the description and the mode that
  // show which one is in use.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode + " " + c.host);
    auto r = post(connect_body(c.mode, c.host, c.port));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    const std::string described = c.describe + std::to_string(c.port);
    EXPECT_EQ(json::parse(r->body)["message"], "connected: " + described) << r->body;
    EXPECT_EQ(state()["settings"]["describe"], described);
    EXPECT_EQ(state()["settings"]["link"]["mode"], c.mode);
    EXPECT_TRUE(poll_until(holds_0_to_9));
  }
}

// After a failed read RTU over TCP and UDP keep their link, which keeps the
// counters (a connect starts them again): a unit that nobody answers times
// out poll after poll, and a UDP port nobody listens on refuses each datagram.
TEST_F(WebServer, RtuOverTcpAndUdpKeepTheirLinkAfterAFailedRead) {
  auto rtutcp = SimProcess::rtu_over_tcp();
  ASSERT_TRUE(rtutcp);
  // Unit 9 is the one that nobody answers. Only the arrival of an answer is checked, since the
  // polls below are what matters.
  ASSERT_TRUE(post(connect_body("rtutcp", "127.0.0.1", rtutcp->port(), 9)));
  // Two time-outs can add up only if the counters are not restarted between polls, which is what
  // shows that the link was kept. 400 tries allow at least 20 s, as each of these polls has to
  // wait for its time-out.
  EXPECT_TRUE(poll_until(
      [](const json &p) {
        return p["connected"] == true && p["status"]["reason"] == 3 && p["counters"]["timeouts"].get<int>() >= 2;
      },
      400))
      << state().dump();

  // Finds a UDP port with no listener: bind to port 0, let the system pick, read the number back
  // with getsockname. The socket must be closed before the connect, or the datagrams would be
  // queued here and not refused.
  const int s = socket(AF_INET, SOCK_DGRAM, 0);  // a port that was free a moment ago
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&a), &len), 0);
  close(s);
  auto r = post(connect_body("udp", "127.0.0.1", ntohs(a.sin_port)));
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["ok"], true) << r->body;  // UDP has no handshake
  // "connected" stays true while "ok" is false: the read failed but the link was kept. Three or
  // more requests on one count confirm that it was not opened anew for each poll.
  EXPECT_TRUE(poll_until([](const json &p) {
    return p["connected"] == true && p["ok"] == false && p["status"]["reason"] == 8 &&
           p["blocks"][0]["error"] == "no such port, device or listener" && p["counters"]["requests"].get<int>() >= 3;
  })) << state().dump();
}

// An exception reply is the device's answer: the link stays and the
// counters run on, poll after refused poll.
TEST_F(WebServer, ARefusedBlockKeepsTheLink) {
  // The simulator refuses function 3, the read of holding registers, and the fixture's block is of
  // that kind, so its polls are answered with an exception.
  auto sim = SimProcess::tcp(SimOptions{.refuse_fc3 = true});
  ASSERT_TRUE(sim);
  ASSERT_TRUE(post(connect_body("tcp", "127.0.0.1", sim->port())));
  // A count of three exceptions needs the counters to survive from one poll to the next, so a
  // reconnect after a refusal would keep this from coming true.
  EXPECT_TRUE(poll_until([](const json &p) {
    return p["connected"] == true && p["status"]["reason"] == 6 && p["counters"]["exceptions"].get<int>() >= 3;
  })) << state().dump();
}

TEST_F(WebServer, ServesThePageAndItsEventStream) {
  auto c = web_.client();
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>quorvex-web</title>"), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
  // The size limit catches an asset that is served with status 200 but is empty or cut down to a
  // stub.
  for (const char *asset : {"/app.js", "/style.css", "/uPlot.min.js", "/uPlot.min.css"}) {
    auto r = c.Get(asset);
    ASSERT_TRUE(r) << asset;
    EXPECT_EQ(r->status, 200) << asset;
    EXPECT_GT(r->body.size(), 1000u) << asset;
  }
  // The stream opens with hello, settings and the latest poll, then polls keep coming.
  std::string got;
  int polls = 0;
  // The stream does not end by itself, so the receiver returns false at the third poll and httplib
  // gives up the request. The test therefore judges the text gathered, not the result of the call.
  auto r = c.Get("/events", [&](const char *data, std::size_t n) {
    got.append(data, n);
    // Counts afresh over all the text so far with each chunk, because an event's first line may be
    // split between two chunks.
    std::size_t at = 0;
    polls = 0;
    while ((at = got.find("event: poll\n", at)) != std::string::npos) ++polls, ++at;
    return polls < 3;
  });
  EXPECT_NE(got.find("event: hello\ndata: {"), std::string::npos);
  EXPECT_NE(got.find("event: settings\ndata: {"), std::string::npos);
  EXPECT_EQ(polls, 3);
}

// Brackets in strings (escaped quotes too) are text, not depth.
TEST(WebCommands, DepthCountsBracketsOutsideStrings) {
  // One bracket more than the limit of 400 used below, so counting those inside the string would
  // be enough to fail.
  const std::string deep(401, '[');
  EXPECT_TRUE(qvx::web::depth_within(R"({"x":")" + deep + R"("})", 400));
  EXPECT_TRUE(qvx::web::depth_within(R"({"x":"\")" + std::string("]") + R"("})", 1));
  // The string here is one escaped quote, and the 401 brackets come after it, inside one brace:
  // depth 402. Taking the escaped quote for the end of the string would make the next quote open a
  // new one and hide the brackets.
  EXPECT_FALSE(qvx::web::depth_within(R"({"x":"\"",)" + deep, 400));
  // Ten closing brackets with nothing open still give true: the check is about depth, and balance
  // is not its concern.
  EXPECT_TRUE(qvx::web::depth_within("[[]]" + std::string(10, ']') + "[[]]", 2));
  EXPECT_FALSE(qvx::web::depth_within("[[[]]]", 2));
}

struct BadArgs {
  std::vector<std::string> args;
  const char *says;
};

// Runs the real program once per case, as these errors show only in its exit code and output.
TEST(WebCommandLine, BadArgumentsExit2WithTheReason) {
  // The limits match those of the page's commands: 126 registers are one too many for a read, and
  // with -0 two registers from 65534 would end at 65535, past the last address offered, 65534.
  const BadArgs cases[] = {
      {{"-t", "0", "127.0.0.1"}, "coils"},
      {{"--trace", "127.0.0.1"}, "Frames panel"},
      {{"-t", "4:int64"}, "-t '4:int64'"},
      {{"-r", "0"}, "-r '0': accepts a start reference from 1 to 65535"},
      {{"-0", "-r", "65534", "-c", "2"}, "past the last register"},
      {{"-c", "126"}, "-c '126'"},
      {{"-p", "0", "127.0.0.1"}, "-p '0'"},
      {{"-m", "rtu", "-d", "7", "/dev/ttyS0"}, "RTU frames are binary and need 8 data bits"},
      {{"-m", "tls", "--ca", "/nonexistent/ca.pem", "--cert", "c.pem", "--key", "k.pem", "127.0.0.1"},
       "--ca '/nonexistent/ca.pem': no such file"},
      {{"-m", "ascii", "/dev/qvx-no-such-port"}, "target: no such device: /dev/qvx-no-such-port"},
      {{"-x"}, "unknown option -x"},
      {{"-m", "udp", "127.0.0.1:1502"}, "give the port with -p"},
      {{"-m", "rtutcp", "-a", "0", "127.0.0.1"}, "-a 0: the broadcast"},
      {{"-m", "can", "127.0.0.1"}, "-m 'can'"},
      {{"127.0.0.1", "5"}, "writes from the page"},
      {{"-m", "usb", "127.0.0.1"}, "takes no target"},
      {{"-1", "127.0.0.1"}, "-1: the view polls until it is stopped"},
      {{"--listen", "nohost"}, "--listen 'nohost'"},
      {{"--listen", "[::1]8502"}, "[IPv6 address]:PORT"},
      {{"--seconds", "0"}, "--seconds '0'"},
      {{"--seconds"}, "needs a value"},
  };
  for (const BadArgs &c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The shell is there to merge stderr into stdout, so that the reason is found on either. The
    // program's path becomes $0 and the case's arguments "$@", which passes each on unchanged,
    // without splitting or expansion.
    std::vector<std::string> argv{"/bin/sh", "-c", "\"$0\" \"$@\" 2>&1", QUORVEX_WEB_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto child = ChildProcess::spawn(argv, true);
    ASSERT_TRUE(child);
    std::string line, out;
    while (child->read_line(line, std::chrono::seconds(10))) out += line + "\n";
    // The output is read before the exit code is asked for, so that it can be printed with a wrong
    // code.
    EXPECT_EQ(child->stop(), 2) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

TEST(WebCommandLine, HelpWarnsThatThePageWritesToDevices) {
  std::string out;
  EXPECT_EQ(run_web({"--help"}, out), 0);
  EXPECT_NE(out.find("usage: quorvex-web"), std::string::npos);
  EXPECT_NE(out.find("WARNING: the page writes to the device"), std::string::npos) << out;
}

// The last case pairs -V with --seconds 0, which by itself is refused with exit code 2, and -qV
// has the flag bundled with another. The version must be printed with exit code 0 all the same.
TEST(WebCommandLine, VersionWinsOverEverythingElse) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--version"}, {"-p", "1502", "-qV", "127.0.0.1"}, {"--seconds", "0", "-V"}}) {
    SCOPED_TRACE(args.back());
    std::string out;
    EXPECT_EQ(run_web(args, out), 0);
    // rfind with position 0 tests for a prefix; the dot stands in for a version number, so the
    // test need not change with each release.
    EXPECT_TRUE(out.rfind("quorvex-web ", 0) == 0 && out.find('.') != std::string::npos) << out;
  }
}

// Puts a fake xdg-open first on the PATH that writes the address it is given to a file, then runs
// again with a PATH that holds no browser at all.
TEST(WebCommandLine, OpenStartsTheBrowserAndDoesNotNeedOne) {
  // A writable array, because mkdtemp replaces the X's in place; `bin` is copied from it only
  // after that.
  char dir[] = "/tmp/qvx-web-open-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string bin(dir), seen = bin + "/url";
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\necho \"$1\" > " << seen << "\n";
  // A file made by ofstream is not executable. The stream is a temporary and so already closed
  // here, which matters because a script still being written could be run incomplete.
  ASSERT_EQ(std::system(("chmod +x " + bin + "/xdg-open").c_str()), 0);

  // No target: the page starts with the connect form and polls nothing.
  WebProcess w = start_web({"--open"}, {"PATH=" + bin + ":/usr/bin:/bin"});
  ASSERT_NE(w.port, 0) << w.first_line;
  std::string url;
  // The browser is started alongside the server, so the file may be missing, or created but still
  // empty, when first read. It is opened again on each try, for about 5 s.
  for (int i = 0; i < 100 && url.empty(); ++i) {
    std::ifstream(seen) >> url;
    if (url.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(w.port) + "/");
  EXPECT_EQ(w.client().Get("/api/state")->status, 200);

  // A missing browser must not stop the server: it still has to report its port and serve the
  // page.
  WebProcess none = start_web({"--open"}, {"PATH=/nonexistent"});
  ASSERT_NE(none.port, 0) << none.first_line;
  auto r = none.client().Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(w.child->stop(), 0);
  EXPECT_EQ(none.child->stop(), 0);
  std::system(("rm -rf " + bin).c_str());
}

// A name that does not resolve, where the resolver is 127.0.0.1 (a private
// mount namespace with its own resolv.conf: no query leaves the machine).
TEST(WebCommandLine, NameThatDoesNotResolveSaysSoInTheStatus) {
  // The prefix that gives the server its private mounts. Plain -m is tried first and needs
  // privileges; -rm maps the user to root in a new user namespace. Running `true` under each shows
  // whether it is permitted.
  std::vector<std::string> wrapper;
  for (const char *flags : {"-m", "-rm"}) {  // -rm: a user namespace too, when not root
    if (std::system((std::string("unshare ") + flags + " true >/dev/null 2>&1").c_str()) == 0) {
      wrapper = {"unshare", flags};
      break;
    }
  }
  if (wrapper.empty()) GTEST_SKIP() << "unshare is not permitted here";
  char dir[] = "/tmp/qvx-web-resolv-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string resolv = std::string(dir) + "/resolv.conf", nss = std::string(dir) + "/nsswitch.conf";
  // One attempt of one second keeps the failed lookup short. The nsswitch file limits host lookups
  // to files and DNS, so no other name service can answer.
  std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
  std::ofstream(nss) << "hosts: files dns\n";
  // The script mounts the two files over the system's, covers the name cache's directory if there
  // is one so that a running cache cannot answer, then drops its two arguments. The exec makes the
  // server take the shell's place, so stopping the child stops the server itself.
  wrapper.insert(wrapper.end(), {"/bin/sh", "-c",
                                 "mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/nsswitch.conf && "
                                 "{ [ ! -d /run/nscd ] || mount -t tmpfs none /run/nscd; } && shift 2 && exec \"$@\"",
                                 "sh", resolv, nss});
  WebProcess w = start_web({"-m", "udp", "-p", "1502", "quorvex-test.invalid"}, {}, "127.0.0.1", wrapper);
  // The mounts can be refused even where unshare works, so a server that does not start counts as
  // a skip. The directory is removed here too, as the skip leaves the test.
  if (w.port == 0) {
    std::system(("rm -rf " + std::string(dir)).c_str());
    GTEST_SKIP() << "cannot set up the private resolver: " << w.first_line;
  }
  json poll;
  // The server answers before its first poll is done, and "poll" is not an object until then, so
  // keep asking for about 5 s.
  for (int i = 0; i < 100 && !poll.is_object(); ++i) {
    auto r = w.client().Get("/api/state");
    if (r && r->status == 200) poll = json::parse(r->body)["poll"];
    if (!poll.is_object()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Cleans up before the assertions, so that a failed one does not leave the directory behind.
  std::system(("rm -rf " + std::string(dir)).c_str());
  ASSERT_TRUE(poll.is_object());
  EXPECT_EQ(poll["connected"], false);
  // The same reason number as for a port with no listener; the detail is what tells the two apart.
  EXPECT_EQ(poll["status"]["reason"], 8);
  EXPECT_EQ(poll["status"]["detail"], "cannot resolve 'quorvex-test.invalid'") << poll.dump();
  EXPECT_EQ(poll["blocks"][0]["error"], "cannot resolve 'quorvex-test.invalid'");
}

TEST(WebCommandLine, ListensOnIpv6Loopback) {
  if (!ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  WebProcess w = start_web({}, {}, "::1");
  ASSERT_NE(w.port, 0) << w.first_line;
  EXPECT_NE(w.first_line.find("http://[::1]:"), std::string::npos);
  // The client takes the bare address, while the printed URL needs brackets to keep the colons of
  // the address apart from the one before the port.
  httplib::Client c("::1", w.port);
  auto r = c.Get("/api/state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace qvx::test

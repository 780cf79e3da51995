// quorvex-web as a server others reach: the token off loopback (in a network
// namespace of the test's own, where 0.0.0.0 is loopback alone), HTTPS with
// a certificate made for the test, one instance per port, and the page
// still served, streamed and obeyed under 200 hostile clients.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "hostile.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"
#include "support/test_pki.hpp"
#include "web_rig.hpp"

namespace qvx::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;


const std::string kToken = "plant-view.token_0123456789";

std::string ms_since(Clock::time_point t0) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()) + " ms";
}

// On loopback a token is asked for once one is given; it is taken from the
// query once, then carried by a cookie no script can read, or a Bearer
// header; what the query held shows in no answer and no output.
TEST(WebGuard, TheTokenIsAskedForTakenOnceAndNeverShown) {
  TempDir d;
  const std::string token_file = d.file("token", kToken + "\n"), log = d.path + "/out";
  WebProcess w = start_web({"--token-file", token_file}, {}, "127.0.0.1",
                           {"/bin/sh", "-c", "exec \"$@\" 2>>" + log, "sh"});
  ASSERT_NE(w.port, 0) << w.first_line;
  EXPECT_EQ(w.url, "http://127.0.0.1:" + std::to_string(w.port) + "/");  // the file's token is not printed
  auto c = w.client();
  auto r = c.Get("/api/state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_NE(r->body.find("needs its token"), std::string::npos) << r->body;
  r = c.Get("/nothing?token=not-the-token-0123456789");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->body.find("not-the-token"), std::string::npos) << r->body;

  r = c.Get(("/?token=" + kToken).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  const std::string cookie = r->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, "quorvex_web_" + std::to_string(w.port) + "=" + kToken + "; Path=/; HttpOnly; SameSite=Strict");
  const std::string pair = cookie.substr(0, cookie.find(';'));
  r = c.Get("/api/state", {{"Cookie", pair}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  r = c.Post("/api/command", {{"Cookie", pair}}, R"({"cmd":"rate","interval_ms":500})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  r = c.Get("/api/state", {{"Authorization", "Bearer " + kToken}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(w.child->stop(), 0);
  std::string printed((std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(log))), {});
  EXPECT_EQ(printed.find("token_0123"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("not-the-token"), std::string::npos) << printed;
}

// Runs `f` on a thread of its own inside the network namespace of `pid`.
template <class F>
bool in_netns(pid_t pid, F f) {
  std::promise<bool> entered;
  auto done = entered.get_future();
  std::thread t([&] {
    const int ns = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = ns >= 0 && setns(ns, CLONE_NEWNET) == 0;
    if (ns >= 0) close(ns);
    entered.set_value(ok);
    if (ok) f();
  });
  t.join();
  return done.get();
}

// Listening on every address asks each request for the random token printed
// at start; the Host check holds there too. The namespace has loopback alone.
TEST(WebGuard, OffLoopbackEveryRequestNeedsTheToken) {
  if (std::system("unshare -n true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no network namespaces here";
  WebProcess w = start_web({"--plain-http"}, {}, "0.0.0.0",
                           {"unshare", "-n", "/bin/sh", "-c", "ip link set lo up && exec \"$@\"", "sh"});
  ASSERT_NE(w.port, 0) << w.first_line;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(w.url, m, std::regex(R"(^http://0\.0\.0\.0:\d+/\?token=([0-9a-f]{48})$)"))) << w.url;
  const std::string token = m[1];
  const std::string port = std::to_string(w.port);
  ASSERT_TRUE(in_netns(w.child->pid(), [&] {
    httplib::Client c("127.0.0.1", w.port);
    c.set_connection_timeout(5, 0);
    auto r = c.Get("/api/state");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    r = c.Post("/api/command", R"({"cmd":"disconnect"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    r = c.Get("/api/state", {{"Authorization", "Bearer " + token}, {"Host", "evil.example:" + port}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << r->body;
    r = c.Get(("/?token=" + token).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 303);
    r = c.Get("/api/state", {{"Cookie", "quorvex_web_" + port + "=" + token}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }));
}

struct BadStart {
  std::vector<std::string> args;
  int status;
  const char *says;
};

TEST(WebGuard, StartsOnlyWhenItCanServeSafely) {
  TempDir d;
  auto pki = TestPki::make();
  ASSERT_TRUE(pki);
  const CertFiles web = pki->server("web", {"127.0.0.1"}), other = pki->server("other", {"127.0.0.1"});
  ASSERT_TRUE(web && other);
  const std::string cert = web.cert, key = web.key;
  const BadStart cases[] = {
      {{"--listen", "0.0.0.0:0"}, 2, "give --tls-cert and --tls-key, or --plain-http"},
      {{"--listen", "[::]:0"}, 2, "would cross the network unencrypted"},
      {{"--tls-cert", cert}, 2, "--tls-cert: needs --tls-key too"},
      {{"--tls-key", key}, 2, "--tls-key: needs --tls-cert too"},
      {{"--token-file", d.path + "/none"}, 2, "cannot be read"},
      {{"--token-file", d.file("short", "abc\n")}, 2, "16 to 256 characters"},
      {{"--allow-host", "evil/x"}, 2, "--allow-host 'evil/x'"},
      {{"--listen", "127.0.0.1:0", "--tls-cert", d.path + "/none.pem", "--tls-key", key}, 1, "--tls-cert"},
      {{"--listen", "127.0.0.1:0", "--tls-cert", cert, "--tls-key", other.key}, 1, "is not the key of the certificate"},
      {{"--listen", "127.0.0.1:0", "--tls-cert", key, "--tls-key", key}, 1, "--tls-cert"},
      {{"--listen", "127.0.0.1:0", "-m", "rtu", d.file("plc.cfg", "x\n")}, 2, "is a regular file, not a serial port"},
  };
  for (const BadStart &c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::string out;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--seconds", "5"});
    EXPECT_EQ(run_web(args, out, true), c.status) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

// HTTPS with a certificate of the test's own CA, verified by the client
// against that CA; the cookie is then only sent back over TLS.
TEST(WebGuard, ServesHttpsWithTheGivenCertificate) {
  TempDir d;
  auto pki = TestPki::make();
  ASSERT_TRUE(pki);
  const CertFiles web = pki->server("web", {"127.0.0.1", "localhost"});
  ASSERT_TRUE(web);
  WebProcess w = start_web({"--tls-cert", web.cert, "--tls-key", web.key, "--token-file", d.file("token", kToken)});
  ASSERT_NE(w.port, 0) << w.first_line;
  EXPECT_EQ(w.url, "https://127.0.0.1:" + std::to_string(w.port) + "/");
  httplib::SSLClient c("127.0.0.1", w.port);
  c.set_ca_cert_path(pki->ca_file().c_str());
  c.enable_server_certificate_verification(true);
  c.set_connection_timeout(5, 0);
  auto r = c.Get(("/?token=" + kToken).c_str());
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 303);
  EXPECT_NE(r->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  r = c.Get("/", {{"Authorization", "Bearer " + kToken}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("<title>quorvex-web</title>"), std::string::npos);
  auto plain = w.client().Get("/");  // plain HTTP to the TLS port gets no page
  EXPECT_TRUE(!plain || plain->status >= 400);
}

TEST(WebGuard, APortInUseIsRefusedAtStart) {
  WebProcess first = start_web({});
  ASSERT_NE(first.port, 0) << first.first_line;
  std::string out;
  EXPECT_EQ(run_web({"--listen", "127.0.0.1:" + std::to_string(first.port), "--seconds", "5"}, out, true), 1) << out;
  EXPECT_NE(out.find("the port is in use"), std::string::npos) << out;
  auto r = first.client().Get("/api/state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// A connect names a serial port: a regular file is refused before anything
// opens it, and a tty is taken.
TEST(WebGuard, ConnectOpensOnlyATty) {
  WebProcess w = start_web({});
  ASSERT_NE(w.port, 0) << w.first_line;
  TempDir d;
  const std::string file = d.file("plc.cfg", "setpoint=5\n");
  auto c = w.client();
  const json before = json::parse(c.Get("/api/state")->body)["settings"];
  auto r = c.Post("/api/command", json{{"cmd", "connect"}, {"link", {{"mode", "rtu"}, {"device", file}}}}.dump(),
                  "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_NE(r->body.find("is a regular file, not a serial port"), std::string::npos) << r->body;
  EXPECT_EQ(json::parse(c.Get("/api/state")->body)["settings"], before);
  std::string body;
  std::getline(std::ifstream(file), body);
  EXPECT_EQ(body, "setpoint=5");

  int master = -1, slave = -1;
  std::string pty;
  ASSERT_TRUE(open_raw_pty(&master, &slave, &pty));
  r = c.Post("/api/command", json{{"cmd", "connect"}, {"link", {{"mode", "rtu"}, {"device", pty}}}}.dump(),
             "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(json::parse(r->body)["message"], "connected: Modbus RTU " + pty + " at 19200 baud 8N1") << r->body;
  r = c.Get("/api/ports");
  ASSERT_TRUE(r);
  EXPECT_TRUE(json::parse(r->body)["ports"].is_array()) << r->body;
  close(slave);
  close(master);
}

// 200 hostile clients at once: the page still loads within 1 s, its event
// stream flows, a write goes through, and streams that are never read are
// dropped by the server.
TEST(WebGuard, ThePageHoldsUnderTwoHundredHostileClients) {
  auto sim = SimProcess::tcp();
  ASSERT_TRUE(sim);
  WebProcess w = start_web({"-p", std::to_string(sim->port()), "-r", "1", "-c", "60", "-l", "50", "127.0.0.1"});
  ASSERT_NE(w.port, 0) << w.first_line;
  HostileOptions o;
  o.port = w.port;
  o.seconds = 20;
  std::atomic<bool> ready{false}, stop{false};
  auto hostile = std::async(std::launch::async, [&] { return run_hostile(o, ready, stop); });
  for (int i = 0; i < 200 && !ready; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(ready);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the slow heads and the streams are in

  auto c = w.client();
  for (const char *asset : {"/", "/app.js", "/style.css", "/uPlot.min.js", "/api/state"}) {
    SCOPED_TRACE(asset);
    const auto t0 = Clock::now();
    auto r = c.Get(asset);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1)) << ms_since(t0);
  }
  int polls = 0;
  const auto t0 = Clock::now();
  std::string got;
  auto events = w.client();
  events.Get("/events", [&](const char *data, std::size_t n) {
    got.append(data, n);
    polls = 0;
    for (std::size_t at = 0; (at = got.find("event: poll\n", at)) != std::string::npos; ++at) ++polls;
    return polls < 4 && Clock::now() - t0 < std::chrono::seconds(5);
  });
  EXPECT_GE(polls, 4) << "in " << ms_since(t0);
  auto r = c.Post("/api/command", R"({"cmd":"write","address":5,"value":4242})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(json::parse(r->body)["message"], "written: 4242 (uint16 at address 5)") << r->body;

  const HostileReport rep = hostile.get();
  EXPECT_GT(rep.closed[1], 0u) << rep.summary();  // streams that never read
  std::fprintf(stderr, "hostile clients: %s\n", rep.summary().c_str());
}

}  // namespace
}  // namespace qvx::test

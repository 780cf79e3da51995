// The view's links beyond plain TCP, against the library's own servers and
// ptys: Modbus/TCP Security with files named on the server's side (checked,
// never shown), line formats (what the driver is asked for, traced), Modbus
// ASCII on a line and over TCP, RS-485, a write on a line that echoes only
// once its echo is known, and why a port or file did not open in the
// system's words.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "serial/tty_peer.hpp"
#include "support/pty_pair.hpp"
#include "support/sim_process.hpp"
#include "support/test_pki.hpp"
#include "web_rig.hpp"

namespace qvx::test {
namespace {

using nlohmann::json;

json values_of(const json &poll, std::size_t block) { return poll["blocks"][block]["values"]; }

std::string said(const json &r) { return r.value("error", r.value("message", "")); }

// A TLS device (the simulator, answering writes from the role "operator"):
// polled and written with this client's certificate; a CA that did not
// sign it, a certificate the device refuses, and files that are not fit,
// each named for what went wrong, and nothing of a file's content shown.
TEST(WebLinks, ATlsDeviceWithFilesOnTheServersSide) {
  auto pki = TestPki::make();
  auto other = TestPki::make();
  ASSERT_TRUE(pki && other);
  const CertFiles server = pki->server("server", {"localhost", "127.0.0.1"});
  const CertFiles op = pki->client("op", "operator");
  const CertFiles expired = pki->client("old", "operator", TestPki::Validity::expired);
  ASSERT_TRUE(server && op && expired);
  auto sim = SimProcess::tls(SimOptions{.extra = {"--ca", pki->ca_file(), "--cert", server.cert, "--key", server.key,
                                                  "--write-role", "operator"}});
  ASSERT_TRUE(sim);
  const std::string port = std::to_string(sim->port());
  WebView v(start_web({"-m", "tls", "--ca", pki->ca_file(), "--cert", op.cert, "--key", op.key, "-p", port, "-r", "1",
                       "-c", "4", "-l", "100", "127.0.0.1"}));
  ASSERT_TRUE(v.started()) << v.process().first_line;
  json p = v.poll_until([](const json &p) { return values_of(p, 0) == json::array({0, 1, 2, 3}); });
  ASSERT_TRUE(p.is_object()) << v.state()["poll"].dump();
  const json s = v.state()["settings"];
  EXPECT_EQ(s["describe"], "Modbus/TCP Security 127.0.0.1:" + port);
  EXPECT_EQ(s["link"], json({{"mode", "tls"}, {"host", "127.0.0.1"}, {"port", sim->port()}, {"ca", pki->ca_file()},
                             {"cert", op.cert}, {"key", op.key}}));
  json r = v.post({{"cmd", "write"}, {"address", 2}, {"value", 4242}});
  EXPECT_EQ(r["message"], "written: 4242 (uint16 at address 2)") << r.dump();
  EXPECT_TRUE(v.poll_until([](const json &p) { return values_of(p, 0)[2] == 4242; }).is_object());
  EXPECT_EQ(v.get("/api/workspace")["devices"][0]["link"], s["link"]);

  // The other devices: the same device through a CA that did not sign it,
  // and with a certificate that has expired (TLS 1.3 refuses it after the
  // handshake, at the first read).
  const json link = {{"mode", "tls"}, {"host", "127.0.0.1"}, {"port", sim->port()}};
  json wrong_ca = link;
  wrong_ca.update({{"ca", other->ca_file()}, {"cert", op.cert}, {"key", op.key}});
  r = v.post({{"cmd", "connect"}, {"device", 1}, {"link", wrong_ca}});
  EXPECT_EQ(r["message"], "connect failed: Modbus/TCP Security 127.0.0.1:" + port + ": TLS: unknown CA") << r.dump();
  json old = link;
  old.update({{"ca", pki->ca_file()}, {"cert", expired.cert}, {"key", expired.key}});
  r = v.post({{"cmd", "connect"}, {"device", 2}, {"link", old}});
  ASSERT_TRUE(r.is_object());
  ASSERT_EQ(v.post({{"cmd", "blocks"},
                    {"blocks", {{{"address", 0}, {"count", 4}}, {{"device", 1}, {"address", 0}}, {{"device", 2}, {"address", 0}}}}})["ok"],
            true);
  p = v.poll_until([](const json &p) {
    return p["blocks"].size() == 3 && p["blocks"][0]["ok"] == true && p["blocks"][1]["errors"] > 0 &&
           p["blocks"][2]["errors"] > 0;
  });
  ASSERT_TRUE(p.is_object()) << v.state()["poll"].dump();
  EXPECT_EQ(p["blocks"][1]["error"], "TLS: unknown CA");
  EXPECT_EQ(p["devices"][1]["status"]["connect_failed"], true) << p["devices"][1].dump();
  // The device's alert read as the reply, or met by the request when it came
  // first (the library's words for each, which of them is the timing's).
  const std::string old_error = p["blocks"][2]["error"];
  EXPECT_TRUE(old_error == "TLS: no client certificate accepted" || old_error == "TLS: connection failed") << old_error;

  // Files that are not fit are refused before anything changes; a file that
  // is no key is named as such, and its content never comes back.
  TempDir d;
  const std::string secret = d.file("notes.txt", "SECRET-LINE-7f3a1c\n");
  const std::string fifo = d.path + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = d.path + "/big.pem";
  ASSERT_EQ(truncate((d.file("big.pem", "")).c_str(), 2 << 20), 0);
  const json before = v.state()["settings"];
  const struct {
    const char *field;
    std::string path;
    const char *says;
  } refused[] = {
      {"key", d.path, "is a directory, not a PEM file"},
      {"key", d.path + "/missing.key", "no such file"},
      {"ca", fifo, "is a FIFO, not a PEM file"},
      {"cert", "/dev/null", "is a character device, not a PEM file"},
      {"cert", big, "more than a PEM file holds"},
      {"ca", "ca.pem\nrm -rf /", "link.ca: holds a control character"},
      {"key", "", "link.key: names no file"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.path);
    json l = link;
    l.update({{"ca", pki->ca_file()}, {"cert", op.cert}, {"key", op.key}});
    l[c.field] = c.path;
    int status = 0;
    r = v.post({{"cmd", "connect"}, {"device", 3}, {"link", l}}, &status);
    EXPECT_EQ(status, 400);
    EXPECT_NE(said(r).find(c.says), std::string::npos) << said(r);
  }
  json l = link;
  l.update({{"ca", pki->ca_file()}, {"cert", op.cert}});
  EXPECT_NE(said(v.post({{"cmd", "connect"}, {"device", 3}, {"link", l}})).find("link.key: missing"), std::string::npos);
  EXPECT_EQ(v.state()["settings"]["devices"], before["devices"]);
  l["key"] = secret;
  r = v.post({{"cmd", "connect"}, {"device", 3}, {"link", l}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(said(r).find(": TLS: "), std::string::npos) << said(r);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const std::string &text : {r.dump(), v.state().dump(), v.get("/api/workspace").dump()})
    EXPECT_EQ(text.find("SECRET-LINE"), std::string::npos) << text;
}

// The c_cflag of every TCSETS* call in an strace log, each as "|A|B|...|".
std::vector<std::string> traced_cflags(const std::string &log) {
  std::ifstream f(log);
  std::vector<std::string> out;
  std::string line;
  static const std::regex kSet(R"(TCSETS[W2F]?, \{.*c_cflag=([A-Z0-9|]+),)");
  std::smatch m;
  while (std::getline(f, line))
    if (std::regex_search(line, m, kSet)) out.push_back("|" + std::string(m[1]) + "|");
  return out;
}

// The pid of the first child of `pid` (the program strace runs).
pid_t child_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t c = 0;
  f >> c;
  return c;
}

// A device at 8E1 (RTU) and one at 7E1 (ASCII) on ptys, and ASCII over TCP,
// against the simulator: polled and written, described with their formats,
// and the driver asked for the whole format (its TCSETS calls, traced: a
// pty keeps only part of it). Devices on one line share its settings.
TEST(WebLinks, LineFormatsAndModbusAscii) {
  auto rtu = PtyPair::open();
  auto ascii = PtyPair::open();
  ASSERT_TRUE(rtu && ascii);
  auto rtu_sim = SimProcess::rtu(rtu->b(), 19200, SimOptions{.extra = {"--format", "8E1"}});
  auto ascii_sim = SimProcess::ascii(ascii->b(), 19200, SimOptions{.extra = {"--format", "7E1"}});
  auto tcp_sim = SimProcess::ascii_over_tcp();
  ASSERT_TRUE(rtu_sim && ascii_sim && tcp_sim);
  const std::string log = ::testing::TempDir() + "quorvex-web-strace-" + std::to_string(getpid()) + ".log";
  // LeakSanitizer cannot run under ptrace: off for this run of a sanitized build.
  const char *asan = std::getenv("ASAN_OPTIONS");
  const std::string no_leaks = "ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0";
  WebView v(start_web({"-m", "rtu", "-P", "even", "-r", "1", "-c", "4", "-l", "100", rtu->a()}, {no_leaks}, "127.0.0.1",
                      {"strace", "-f", "-v", "-e", "trace=ioctl", "-e", "signal=none", "-o", log}));
  ASSERT_TRUE(v.started()) << v.process().first_line;
  EXPECT_EQ(v.state()["settings"]["describe"], "Modbus RTU " + rtu->a() + " at 19200 baud 8E1");
  json r = v.post({{"cmd", "connect"}, {"device", 1}, {"link", {{"mode", "ascii"}, {"device", ascii->a()}}}});
  EXPECT_EQ(r["message"], "connected: Modbus ASCII " + ascii->a() + " at 19200 baud 7E1") << r.dump();
  r = v.post({{"cmd", "connect"}, {"device", 2}, {"link", {{"mode", "asciitcp"}, {"host", "127.0.0.1"}, {"port", tcp_sim->port()}}}});
  EXPECT_EQ(r["message"], "connected: Modbus ASCII over TCP 127.0.0.1:" + std::to_string(tcp_sim->port())) << r.dump();
  ASSERT_EQ(v.post({{"cmd", "blocks"},
                    {"blocks", {{{"address", 0}, {"count", 4}}, {{"device", 1}, {"address", 10}, {"count", 3}},
                                {{"device", 2}, {"address", 20}, {"count", 2}}}}})["ok"],
            true);
  json p = v.poll_until([](const json &p) {
    return values_of(p, 0) == json::array({0, 1, 2, 3}) && values_of(p, 1) == json::array({10, 11, 12}) &&
           values_of(p, 2) == json::array({20, 21});
  });
  ASSERT_TRUE(p.is_object()) << v.state()["poll"].dump();
  for (const int device : {0, 1, 2}) {
    r = v.post({{"cmd", "write"}, {"device", device}, {"address", 30 + device}, {"values", {700 + device, 800}}, {"fc", 16}});
    EXPECT_EQ(r["ok"], true) << r.dump();
  }
  EXPECT_EQ(v.get("/api/workspace")["devices"][1]["link"],
            json({{"mode", "ascii"}, {"device", ascii->a()}, {"baud", 19200}, {"format", "7E1"}, {"rs485", "untouched"}, {"echo", "learn"}}));

  // One line, one format: a unit at 8N1 on the 8E1 line is refused.
  r = v.post({{"cmd", "connect"}, {"device", 3}, {"unit", 2}, {"link", {{"mode", "rtu"}, {"device", rtu->a()}}}});
  EXPECT_NE(said(r).find("with line format 8N1 and device 1 with 8E1: the devices on one line share its line format"),
            std::string::npos) << r.dump();

  const pid_t web = child_of(v.process().child->pid());
  ASSERT_GT(web, 0);
  kill(web, SIGTERM);
  v.process().child->stop();
  const std::vector<std::string> sets = traced_cflags(log);
  std::remove(log.c_str());
  // The RTU line is set up first (8E1, the rest 8 data bits and no odd parity), the ASCII one after (7E1).
  bool rtu_set = false, ascii_set = false;
  for (const std::string &c : sets) {
    const auto has = [&](const char *flag) { return c.find(flag) != std::string::npos; };
    rtu_set = rtu_set || (has("|CS8|") && has("|PARENB|") && !has("|PARODD|") && !has("|CSTOPB|"));
    ascii_set = ascii_set || (has("|CS7|") && has("|PARENB|") && !has("|PARODD|") && !has("|CSTOPB|"));
  }
  EXPECT_TRUE(rtu_set && ascii_set) << ::testing::PrintToString(sets);
}

// The driver's RS-485 mode on a port that has none (a pty): the connect
// fails with the system's reason, in the poller's words.
TEST(WebLinks, AnRs485ModeThePortLacksNamesTheSystemsReason) {
  auto pair = PtyPair::open();
  ASSERT_TRUE(pair);
  WebView v(start_web({"-l", "100"}));
  ASSERT_TRUE(v.started());
  const json r = v.post({{"cmd", "connect"}, {"link", {{"mode", "rtu"}, {"device", pair->a()}, {"rs485", "rts-on-send"}}}});
  EXPECT_EQ(r["message"], "connect failed: Modbus RTU " + pair->a() + " at 19200 baud 8N1, RS-485 (RTS on while sending): "
                          "not a serial port: " + pair->a() + " (or one without the RS-485 mode \"rts-on-send\" asks for)")
      << r.dump();
  const json p = v.poll_until([](const json &p) { return p["status"].contains("detail"); });
  ASSERT_TRUE(p.is_object());
  EXPECT_NE(p["status"]["detail"].get<std::string>().find("not a serial port: "), std::string::npos) << p.dump();
  EXPECT_EQ(p["status"]["connect_failed"], true);
}

// A line that copies every request back, as an RS-485 adapter that hears
// itself does, where the write's acknowledgement is the same bytes again:
// a write whose line's echo is not known yet goes out only after a read of
// what it writes has shown the echo, and not at all when that read finds
// no answer (the lone copy is no acknowledgement). A declared echo needs
// no read.
TEST(WebLinks, AWriteOnALineThatEchoesWaitsUntilTheEchoIsKnown) {
  const Bytes read = with_crc({0x01, 0x03, 0x00, 0x05, 0x00, 0x02});
  const Bytes write = with_crc({0x01, 0x06, 0x00, 0x05, 0x04, 0xD2});
  const struct {
    const char *name, *echo;
    bool answers;
    std::vector<Bytes> requests;
    const char *says;
  } cases[] = {
      {"a device that answers", "learn", true, {read, write}, "written: 1234 (uint16 at address 5)"},
      {"a silent device", "learn", false, {read},
       "not written: the line's echo is not known and the read that would show it failed (no reply in time); set the "
       "device's Echo"},
      {"an echo declared", "echoes", true, {write}, "written: 1234 (uint16 at address 5)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto pair = PtyPair::open();
    ASSERT_TRUE(pair);
    TtyPeer line(pair->b());
    ASSERT_TRUE(line.ok());
    WebView v(start_web({}));
    ASSERT_TRUE(v.started());
    // No blocks: nothing is polled that could teach the line's echo first.
    ASSERT_EQ(v.post({{"cmd", "blocks"}, {"blocks", json::array()}})["ok"], true);
    json r = v.post({{"cmd", "connect"}, {"link", {{"mode", "rtu"}, {"device", pair->a()}, {"echo", c.echo}}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    std::vector<Bytes> requests;
    std::atomic<bool> answered{false};  // the view has said what came of the write: every request is out
    std::thread device([&] {
      for (;;) {
        Bytes req = line.take(8, 100);
        if (req.empty() && answered) return;
        if (req.size() < 8) continue;
        requests.push_back(req);
        Bytes out = req;  // the line's copy
        if (c.answers && req[1] == 3) {
          const Bytes reply = with_crc({0x01, 0x03, 0x04, 0x00, 0x05, 0x00, 0x06});
          out.insert(out.end(), reply.begin(), reply.end());
        } else if (c.answers) {
          out.insert(out.end(), req.begin(), req.end());  // the device's acknowledgement: the same bytes
        }
        line.send(out);
      }
    });
    r = v.post({{"cmd", "write"}, {"address", 5}, {"value", 1234}});
    answered = true;
    device.join();
    EXPECT_NE(said(r).find(c.says), std::string::npos) << r.dump();
    EXPECT_EQ(r["ok"], c.answers);
    EXPECT_EQ(requests, c.requests);
  }
}

// A port this user may not open and one that is not there, in the
// poller's words, at start and from the page; a TLS key this user may not
// read. Root opens anything, so the view runs as nobody here.
TEST(WebLinks, APortOrFileThatWillNotOpenSaysWhy) {
  WebView v(start_web({}));
  ASSERT_TRUE(v.started());
  int status = 0;
  json r = v.post({{"cmd", "connect"}, {"link", {{"mode", "ascii"}, {"device", "/dev/qvx-no-such-port"}}}}, &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(said(r), "link.device: no such device: /dev/qvx-no-such-port");

  if (geteuid() != 0) GTEST_SKIP() << "runs the view as nobody, which needs root";
  auto pair = PtyPair::open();
  ASSERT_TRUE(pair);
  TempDir d;
  ASSERT_EQ(chmod(d.path.c_str(), 0755), 0);
  const std::string key = d.file("client.key", "not for nobody\n");
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  std::string out;
  const int code = run_web({"-m", "rtu", pair->a()}, out, true, nobody);
  EXPECT_EQ(code, 2) << out;
  EXPECT_NE(out.find("target: permission denied: " + pair->a() + " (add the user to the dialout group)"),
            std::string::npos) << out;
  WebView as_nobody(start_web({}, {}, "127.0.0.1", nobody));
  ASSERT_TRUE(as_nobody.started()) << as_nobody.process().first_line;
  r = as_nobody.post({{"cmd", "connect"}, {"link", {{"mode", "rtu"}, {"device", pair->a()}}}}, &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(said(r), "link.device: permission denied: " + pair->a() + " (add the user to the dialout group)");
  r = as_nobody.post({{"cmd", "connect"},
                      {"link", {{"mode", "tls"}, {"host", "127.0.0.1"}, {"ca", key}, {"cert", key}, {"key", key}}}},
                     &status);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(said(r), "link.ca '" + key + "': permission denied (the user quorvex-web runs as cannot read it)");
}

}  // namespace
}  // namespace qvx::test

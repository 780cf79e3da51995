#include "support/tls_ends.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "support/fault_server.hpp"
#include "support/test_pki.hpp"

namespace qvx::test {
namespace {

// The certificates of every TLS test in one test program, made once: ours
// (ca, server and its faulty twins, client with the role "operator", a
// locked copy of its key, files that hold no PEM) and those of a second CA
// that signed nothing of ours (other_ca, server_other_ca, client_other_ca,
// stranger).
struct Pki {
  std::unique_ptr<TestPki> ours = TestPki::make();
  std::unique_ptr<TestPki> theirs = TestPki::make();

  Pki() {
    if (!ours || !theirs) std::abort();
    using V = TestPki::Validity;
    const std::vector<std::string> here = {"localhost", "127.0.0.1", "::1"};
    const bool made = ours->server("server", here) && ours->server("server_expired", here, V::expired) &&
                      ours->server("server_future", here, V::not_yet_valid) &&
                      ours->server("server_other_name", {"plc.example", "192.0.2.7"}) &&
                      ours->server("server_name_only", {"localhost"}) && ours->client("client", "operator") &&
                      theirs->server("server_other_ca", here) && theirs->client("client_other_ca", "operator") &&
                      theirs->client("stranger");
    const std::string d = ours->dir();
    const std::string lock = "openssl pkey -in " + d + "/client.key -out " + d +
                             "/client_locked.key -aes128 -passout pass:secret 2>/dev/null";
    if (!made || std::system(lock.c_str()) != 0) std::abort();
    std::ofstream(d + "/empty.pem").flush();
    std::ofstream(d + "/junk.pem") << "not a certificate\n";
  }
  // Where `name`.pem and `name`.key are.
  std::string dir_of(const std::string &name) const {
    const bool other = name == "server_other_ca" || name == "client_other_ca" || name == "stranger";
    return other ? theirs->dir() : ours->dir();
  }
};

const Pki &pki() {
  static const Pki p;
  return p;
}

// `argv` under timeout(1): a tool outlives no test by more than two minutes.
std::vector<std::string> with_limit(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"timeout", "-k", "5", "120"});
  return argv;
}

// The port in the first line of `line`s holding `marker` and then host:port.
std::uint16_t port_after(const std::string &line, const std::string &marker) {
  const auto at = line.find(marker);
  const auto colon = line.rfind(':');
  if (at == std::string::npos || colon == std::string::npos || colon < at) return 0;
  return static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1));
}

}  // namespace

// SIGKILL to the group timeout(1) leads: socat 1.7.4 can spin for ever in
// its SIGTERM handler once it has forked relays.
void ToolPeer::stop() {
  if (!child) return;
  ::kill(-child->pid(), SIGKILL);
  child.reset();  // reaps it
}

ToolPeer &ToolPeer::operator=(ToolPeer &&o) noexcept {
  if (this != &o) {
    stop();
    child = std::move(o.child);
    port = o.port;
  }
  return *this;
}

std::string cert_dir() { return pki().ours->dir(); }

std::string cert(const std::string &name) {
  if (name == "ca") return pki().ours->ca_file();
  if (name == "other_ca") return pki().theirs->ca_file();
  return pki().dir_of(name) + "/" + name + ".pem";
}
std::string key(const std::string &name) { return pki().dir_of(name) + "/" + name + ".key"; }

ToolPeer s_server(const std::vector<std::string> &extra, const std::string &server, int accepts) {
  std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert(server),
                                "-key", key(server), "-naccept", std::to_string(accepts), "-rev"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  ToolPeer p;
  p.child = ChildProcess::spawn(with_limit(argv), true);
  if (!p.child) return p;
  std::string line;
  while (p.port == 0 && p.child->read_line(line, std::chrono::seconds(10))) p.port = port_after(line, "ACCEPT ");
  p.child->forward_output();
  return p;
}

ToolPeer socat_tls(const std::string &options, const std::string &target, const std::string &bind) {
  const std::string listen = "OPENSSL-LISTEN:0,bind=" + bind + ",reuseaddr,cert=" + cert("server") +
                             ",key=" + key("server") + ",cafile=" + cert("ca") + ",verify=1" + options;
  // Its log goes to a file of its own: socat spins when the pipe of a test
  // that has gone is all it has to log its end to.
  static std::atomic<int> count{0};
  const std::string log = cert_dir() + "/socat-" + std::to_string(::getpid()) + "-" + std::to_string(++count) + ".log";
  ToolPeer p;
  p.child = ChildProcess::spawn(with_limit({"socat", "-d", "-d", "-lf", log, listen, target}), false);
  if (!p.child) return p;
  const std::int64_t end = mono_ms() + 10000;
  while (p.port == 0 && mono_ms() < end) {
    std::ifstream in(log);
    for (std::string line; p.port == 0 && std::getline(in, line);) p.port = port_after(line, "listening on ");
    if (p.port == 0) ::usleep(5 * 1000);
  }
  return p;
}

ToolPeer tls_front(std::uint16_t port, bool v6) {
  const std::string p = std::to_string(port);
  if (v6) return socat_tls(",pf=ip6,fork,nodelay", "TCP6:[::1]:" + p + ",nodelay", "[::1]");
  return socat_tls(",fork,nodelay", "TCP:127.0.0.1:" + p + ",nodelay");
}

}  // namespace qvx::test

/*
 * Runs a mosquitto broker and its command-line clients as child processes, so that tests can
 * exchange MQTT messages over loopback. A broker counts as up once a TCP connection to its port
 * succeeds, and it can be stopped and launched again on the same port and folder. A subscriber is
 * a mosquitto_sub process whose output lines are split into topic and payload. publish() runs one
 * mosquitto_pub per message and waits for it to end.
 */
#include "broker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

extern char **environ;

namespace qvx::gw::test {
namespace {

using namespace std::chrono_literals;

bool accepts(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

std::string program(const char *name, const char *sbin) { return std::filesystem::exists(sbin) ? sbin : name; }

}  // namespace

// Binding to port 0 lets the kernel choose the port. It is free again after close(), so another
// process can take it before the broker binds.
std::uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

std::unique_ptr<Broker> Broker::start(const std::string &dir, std::uint16_t port, const std::string &listener) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::unique_ptr<Broker> b(new Broker(dir, port ? port : free_port(), listener));
    if (b->launch()) return b;
    // A port the caller chose is tried once. One from free_port() may have been taken meanwhile,
    // so a new one is picked, up to three attempts in all.
    if (port) break;
  }
  return nullptr;
}

bool Broker::launch() {
  const std::string conf = dir_ + "/mosquitto.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // broker is spawned to read it.
  std::ofstream(conf) << "listener " << port_ << " 127.0.0.1\n"
                      << (listener_.empty() ? "allow_anonymous true\n" : listener_)
                      << "user root\n"  // no change of user, so it can write its folder
                      << "persistence true\npersistence_location " << dir_ << "/\n"
                      << "max_queued_messages 0\n"  // a slow reader loses nothing at the broker
                      << "log_dest stderr\nlog_type error\n";
  child_ = qvx::test::ChildProcess::spawn({program("mosquitto", "/usr/sbin/mosquitto"), "-c", conf}, false);
  if (!child_) return false;
  for (int i = 0; i < 100; ++i) {
    if (accepts(port_)) return true;
    // Gone already (it could not bind)? Looked at without reaping it, which stop() does.
    siginfo_t info{};
    // waitid() also returns 0 while the child still runs; si_pid, zeroed above, then stays 0.
    if (waitid(P_PID, static_cast<id_t>(child_->pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void Broker::stop() {
  if (child_) child_->stop();
  child_.reset();
}

bool Broker::restart() {
  stop();
  return launch();
}

Broker::~Broker() { stop(); }

std::unique_ptr<Subscriber> Subscriber::start(std::uint16_t port, const std::string &filter, const std::string &id) {
  auto s = std::make_unique<Subscriber>();
  s->child_ = qvx::test::ChildProcess::spawn({"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-q", "1",
                                              "-c", "-i", id, "-v", "-t", filter, "-t", "probe/" + id},
                                             true);
  if (!s->child_) return nullptr;
  // The subscription stands once a probe sent after it comes back.
  Received r;
  // Messages for `filter` that arrive before the probe does are read and dropped here.
  for (int i = 0; i < 50; ++i) {
    publish(port, "probe/" + id, "1");
    while (s->next_any(r, 100ms))
      if (r.topic == "probe/" + id) return s;
  }
  return nullptr;
}

bool Subscriber::next(Received &r, std::chrono::milliseconds limit) {
  // The end is fixed once, so skipping probes left over from start() does not lengthen the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !next_any(r, left)) return false;
    if (r.topic.rfind("probe/", 0) != 0) return true;
  }
}

bool Subscriber::next_any(Received &r, std::chrono::milliseconds limit) {
  std::string line;
  if (!child_->read_line(line, limit)) return false;
  // The first space splits the line: "plant/t1 20 C" gives topic "plant/t1" and payload "20 C".
  const auto sp = line.find(' ');
  r.topic = line.substr(0, sp);
  r.payload = sp == std::string::npos ? "" : line.substr(sp + 1);
  return true;
}

bool publish(std::uint16_t port, const std::string &topic, const std::string &payload, bool retain) {
  std::vector<std::string> argv = {"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-q", "1", "-t", topic, "-m", payload};
  if (retain) argv.push_back("-r");
  std::vector<char *> args;
  // These pointers lead into argv's strings, so argv must not change from here on.
  for (auto &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  // Polls for about five seconds (500 times 10 ms); after that the client is killed and reaped, so
  // no zombie stays behind.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

}  // namespace qvx::gw::test

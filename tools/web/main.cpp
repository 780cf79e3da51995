// quorvex-web: a live view of one Modbus device in the browser.
#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "access.hpp"
#include "diagnostics.hpp"
#include "hub.hpp"
#include "link_files.hpp"
#include "poll_loop.hpp"
#include "serial_ports.hpp"
#include "server.hpp"
#include "web_args.hpp"

extern char **environ;

namespace {

using namespace qvx::web;

// The handler only sets this flag, since little else is allowed in a signal handler; the loop in
// main() notices it.
volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop(int) { g_stop = 1; }

// Starts the user's browser on the page; a machine without one only gets a note.
void open_browser(const std::string &url) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The launcher gets no input and its standard output is dropped, but it still shares stderr.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  char prog[] = "xdg-open";
  std::string arg = url;
  char *argv[] = {prog, arg.data(), nullptr};
  pid_t pid = 0;
  // A nonzero result means the launcher could not be started; what it does afterwards is not
  // checked.
  const int rc = posix_spawnp(&pid, prog, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) std::fprintf(stderr, "quorvex-web: no browser started (xdg-open not found); open %s\n", url.c_str());
}

// 24 random bytes as hex: the token of a page served off loopback.
std::string random_token() {
  unsigned char b[24];
  std::size_t got = 0;
  while (got < sizeof b) {
    const ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char c : b) t += {kHex[c >> 4], kHex[c & 15]};
  return t;
}

// The token in a file: its first line, without trailing white space.
std::string read_token(const std::string &path, std::string &error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "--token-file " + path + ": cannot be read";
    return {};
  }
  std::string t(4096, '\0');
  in.read(t.data(), static_cast<std::streamsize>(t.size()));
  t.resize(static_cast<std::size_t>(in.gcount()));
  t = t.substr(0, t.find('\n'));
  while (!t.empty() && (t.back() == '\r' || t.back() == ' ' || t.back() == '\t')) t.pop_back();
  if (const std::string e = qvx::web::check_token(t); !e.empty()) error = "--token-file " + path + ": " + e;
  return t;
}

// A workspace file: at most a body's size, valid JSON, valid settings, and
// every serial port it names a tty. A file that is not there yet leaves the
// settings as they are (Save makes it).
bool load_workspace(const std::string &path, const Capabilities &caps, Settings &out, std::string &error) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      std::fprintf(stderr, "quorvex-web: workspace %s does not exist yet; Save in the page makes it\n", path.c_str());
      return true;
    }
    error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) return (error = "not a regular file"), false;
  if (static_cast<std::size_t>(st.st_size) > kMaxBody)
    return (error = "too big: " + std::to_string(st.st_size) + " bytes, at most " + std::to_string(kMaxBody)), false;
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return (error = "cannot be read"), false;
  if (text.size() > kMaxBody) return (error = "too big: at most " + std::to_string(kMaxBody) + " bytes"), false;
  if (!depth_within(text, kMaxDepth)) return (error = "not a workspace: nested deeper than 400 levels"), false;
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return (error = "not valid JSON"), false;
  Settings s;
  if (!parse_settings(j, s, caps, error)) return false;
  error = check_files(s);
  if (!error.empty()) return false;
  out = std::move(s);
  return true;
}

// The files the command line names: the serial port, or the TLS files
// (--ca, --cert, --key), in the words of the options.
std::string check_target_files(const Link &l) {
  if (on_serial_port(l.mode)) {
    std::string device;
    const std::string why = check_serial_device(serial_device_path(l.device), device);
    return why.empty() ? why : "target: " + why;
  }
  if (l.mode != Mode::Tls) return {};
  const std::pair<const char *, const std::string *> files[] = {{"--ca", &l.ca}, {"--cert", &l.cert}, {"--key", &l.key}};
  for (const auto &[option, path] : files)
    if (std::string why = check_tls_file(option, *path); !why.empty()) return why;
  return {};
}

// Every connection holds a descriptor: room for the hostile ones and the page.
void raise_descriptor_limit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= 4096) return;
  r.rlim_cur = r.rlim_max < 4096 ? r.rlim_max : 4096;
  setrlimit(RLIMIT_NOFILE, &r);
}

}  // namespace

int main(int argc, char **argv) {
  using namespace qvx::web;
  WebArgs args;
  const std::string error = parse_web_args(std::vector<std::string>(argv + 1, argv + argc), args);
  if (args.help) {
    std::fputs(web_help_text(), stdout);
    return 0;
  }
  if (args.version) {
    std::puts("quorvex-web " QUORVEX_VERSION);
    return 0;
  }
  const Capabilities caps = Diagnostics::capabilities();
  std::string bad = error.empty() ? check_block(args.poller.block, caps) : error;
  if (bad.empty() && args.poller.target) bad = check_target_files(args.poller.link);
  if (!bad.empty()) {
    std::fprintf(stderr, "quorvex-web: %s\nTry 'quorvex-web --help'.\n", bad.c_str());
    return 2;
  }

  std::signal(SIGINT, on_stop);
  std::signal(SIGTERM, on_stop);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGCHLD, SIG_IGN);  // the browser launcher reaps itself

  // Each target and unit a device, each with the block the options name.
  Settings initial;
  initial.devices = args.poller.devices;
  initial.interval_ms = args.poller.interval_ms;
  for (std::size_t i = 0; i < initial.devices.size(); ++i) {
    initial.blocks.push_back(args.poller.block);
    initial.blocks.back().device = i;
  }
  if (!args.workspace.empty()) {
    std::string e;
    if (!load_workspace(args.workspace, caps, initial, e)) {
      std::fprintf(stderr, "quorvex-web: --workspace %s: %s; nothing loaded\n", args.workspace.c_str(), e.c_str());
      return 2;
    }
  }
  if (!args.log_dir.empty()) {
    struct stat st{};
    if (stat(args.log_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "quorvex-web: --log-dir %s: not a directory\n", args.log_dir.c_str());
      return 2;
    }
  }

  ServeOptions serve{args.host, args.port, args.tls_cert, args.tls_key, {}, args.allow_hosts};
  if (!args.token_file.empty()) {
    std::string e;
    serve.token = read_token(args.token_file, e);
    if (!e.empty()) {
      std::fprintf(stderr, "quorvex-web: %s\n", e.c_str());
      return 2;
    }
  } else if (needs_token(args)) {
    serve.token = random_token();
    if (serve.token.empty()) {
      std::fprintf(stderr, "quorvex-web: no random token to be had from the system\n");
      return 1;
    }
  }
  raise_descriptor_limit();

  Hub hub;
  PollLoop loop(initial, hub, Files{args.workspace, args.log_dir});
  WebServer server(loop, hub, caps);
  std::string why;
  const int port = server.bind(serve, why);
  if (port < 0) {
    std::fprintf(stderr, "quorvex-web: cannot serve on %s:%u: %s\n", args.host.c_str(), args.port, why.c_str());
    return 1;
  }
  // A token from a file stays out of what is printed (and logged); the
  // random one is how the user learns it.
  const std::string url = page_url(args.host, static_cast<std::uint16_t>(port), !args.tls_cert.empty(),
                                   args.token_file.empty() ? serve.token : std::string());
  if (!is_loopback(args.host))
    std::fprintf(stderr, "quorvex-web: serving on %s, not loopback: whoever has the token can write to the device%s\n",
                 args.host.c_str(), args.tls_cert.empty() ? "; WARNING: without TLS, in clear text" : "");
  loop.start();
  std::thread http([&] { server.run(); });
  std::printf("quorvex-web: serving %s\n", url.c_str());
  std::fflush(stdout);
  if (args.open) open_browser(url);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(args.seconds);
  while (!g_stop && (args.seconds == 0 || std::chrono::steady_clock::now() < end))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  server.stop();
  http.join();
  loop.stop();
  std::printf("quorvex-web: stopped\n");
  return 0;
}

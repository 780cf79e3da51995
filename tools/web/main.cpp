// quorvex-web: a live view of one Modbus device in the browser.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics.hpp"
#include "hub.hpp"
#include "poll_loop.hpp"
#include "server.hpp"
#include "web_args.hpp"

extern char **environ;

namespace {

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
  // The block is checked only when parsing succeeded, so the parser's message comes first. Bad
  // arguments exit with 2, a failed bind with 1.
  std::string bad = error.empty() ? check_block(args.poller.block, caps) : error;
  if (!bad.empty()) {
    std::fprintf(stderr, "quorvex-web: %s\nTry 'quorvex-web --help'.\n", bad.c_str());
    return 2;
  }

  std::signal(SIGINT, on_stop);
  std::signal(SIGTERM, on_stop);
  // Writing to a connection the browser has closed then returns an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGCHLD, SIG_IGN);  // the browser launcher reaps itself

  Settings initial;
  initial.link = args.poller.link;
  initial.unit = args.poller.unit;
  initial.interval_ms = args.poller.interval_ms;
  initial.blocks.push_back(args.poller.block);
  initial.connected = args.poller.target;

  // The hub is declared first so that it outlives the loop, whose thread publishes to it until the
  // loop's destructor has joined it.
  Hub hub;
  PollLoop loop(initial, hub);
  WebServer server(loop, hub, caps);
  // Binding comes before any thread starts, so a failure can simply return. The URL uses the port
  // returned here, not the one asked for.
  const int port = server.bind(args.host, args.port);
  if (port < 0) {
    std::fprintf(stderr, "quorvex-web: cannot listen on %s:%u (in use, or not an address of this machine)\n",
                 args.host.c_str(), args.port);
    return 1;
  }
  const std::string url = page_url(args.host, static_cast<std::uint16_t>(port));
  if (!is_loopback(args.host))
    std::fprintf(stderr, "quorvex-web: WARNING: serving on %s, not loopback: anyone who reaches it can write to the device\n",
                 args.host.c_str());
  // Publishes the hello and settings events before returning, so the first page served already
  // finds them in the hub.
  loop.start();
  std::thread http([&] { server.run(); });
  std::printf("quorvex-web: serving %s\n", url.c_str());
  std::fflush(stdout);
  if (args.open) open_browser(url);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(args.seconds);
  // Zero seconds means no time limit. The flag is looked at about every 50 ms, which bounds how
  // long a signal waits.
  while (!g_stop && (args.seconds == 0 || std::chrono::steady_clock::now() < end))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // HTTP ends before polling, so a request still waiting on a command has the poll thread there to
  // answer it.
  server.stop();
  http.join();
  loop.stop();
  std::printf("quorvex-web: stopped\n");
  return 0;
}

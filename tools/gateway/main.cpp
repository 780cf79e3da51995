// quorvex-gateway: polls the devices of a config file and publishes their values.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app.hpp"
#include "master_bus.hpp"

namespace {

std::atomic<bool> g_stop{false};

// The first Ctrl-C or SIGTERM ends the loop, and what was read is handed
// on; a second one ends at once.
extern "C" void on_stop(int) {
  if (g_stop.exchange(true)) std::_Exit(1);
}

}  // namespace

int main(int argc, char **argv) {
  using namespace qvx::gw;
  const Args args = parse_args(std::vector<std::string>(argv + 1, argv + argc));
  if (args.help) {
    std::fputs(help_text(), stdout);
    return 0;
  }
  if (args.version) {
    std::puts("quorvex-gateway " QUORVEX_VERSION);
    return 0;
  }
  if (!args.error.empty()) {
    std::fprintf(stderr, "quorvex-gateway: %s\n%s", args.error.c_str(), help_text());
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // A link is a descriptor: a fleet of a thousand devices needs more than
  // the usual soft limit of 1024.
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  auto bus = make_master_bus();
  return run_gateway(args, *bus, g_stop);
}

/*
 * Launches the simulator as a child process for the link a test asks for and hands it over only
 * once it has announced that it is ready. The link-specific factories choose the arguments and the
 * expected ready text; the network ones go through network(), and all of them end in start().
 * There the options become command-line arguments, the child is spawned, its ready line is checked
 * and, on network links, the port is taken from that line. A null result means one of these steps
 * failed.
 */
#include "sim_process.hpp"

#include <cstdio>
#include <cstdlib>

namespace qvx::test {

namespace {

constexpr auto kReadyLimit = std::chrono::seconds(5);

}  // namespace

std::unique_ptr<SimProcess> SimProcess::start(std::vector<std::string> args, const SimOptions &opt,
                                              const std::string &ready_prefix, bool want_port) {
  args.insert(args.begin(), QUORVEX_SIM_PATH);
  args.push_back("--seconds");
  args.push_back(std::to_string(opt.seconds));
  if (opt.refuse_fc3) args.push_back("--refuse-fc3");
  if (opt.verbose) args.push_back("-v");
  if (!opt.bind.empty()) {
    args.push_back("--bind");
    args.push_back(opt.bind);
  }
  args.insert(args.end(), opt.extra.begin(), opt.extra.end());

  auto child = ChildProcess::spawn(args, true);
  if (!child) return nullptr;
  std::string line;
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: for tcp() the line must begin with "quorvex-sim: listening on ".
  if (!child->read_line(line, kReadyLimit) || line.rfind(ready_prefix, 0) != 0) {
    std::fprintf(stderr, "SimProcess: no ready line from the simulator (got '%s')\n", line.c_str());
    return nullptr;  // ~ChildProcess stops it
  }
  std::uint16_t port = 0;
  if (want_port) {
    // The port follows the last colon: "127.0.0.1:PORT" or "[::1]:PORT".
    long p = std::strtol(line.c_str() + line.rfind(':') + 1, nullptr, 10);
    if (p <= 0 || p > 65535) return nullptr;
    port = static_cast<std::uint16_t>(p);
  }
  child->forward_output();
  return std::unique_ptr<SimProcess>(new SimProcess(std::move(child), port));
}

std::unique_ptr<SimProcess> SimProcess::network(const char *link, const SimOptions &opt, const std::string &ready) {
  // Port 0 lets the system pick a free port, which is why start() must read the real number back.
  return start({link, "0"}, opt, "quorvex-sim: " + ready + " on ", true);
}

std::unique_ptr<SimProcess> SimProcess::tcp(const SimOptions &opt) { return network("--tcp", opt, "listening"); }

std::unique_ptr<SimProcess> SimProcess::rtu_over_tcp(const SimOptions &opt) {
  return network("--rtutcp", opt, "serving RTU over TCP");
}

std::unique_ptr<SimProcess> SimProcess::udp(const SimOptions &opt) { return network("--udp", opt, "serving UDP"); }

std::unique_ptr<SimProcess> SimProcess::tls(const SimOptions &opt) { return network("--tls", opt, "serving TLS"); }

std::unique_ptr<SimProcess> SimProcess::rtu(const std::string &tty_path, std::uint32_t baud,
                                            const SimOptions &opt) {
  return start({"--rtu", tty_path, "--baud", std::to_string(baud)}, opt,
               "quorvex-sim: serving RTU on ", false);
}

std::unique_ptr<SimProcess> SimProcess::ascii(const std::string &tty_path, std::uint32_t baud,
                                              const SimOptions &opt) {
  return start({"--ascii", tty_path, "--baud", std::to_string(baud)}, opt, "quorvex-sim: serving ASCII on ", false);
}

std::unique_ptr<SimProcess> SimProcess::ascii_over_tcp(const SimOptions &opt) {
  return network("--asciitcp", opt, "serving ASCII over TCP");
}

}  // namespace qvx::test

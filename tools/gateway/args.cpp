/*
 * Turns the command line into an Args in one pass from left to right. The first malformed or
 * unknown argument sets error and ends the pass, so a caller has to look at error before it uses
 * the rest. Checks that need the whole line, a missing config and options that exclude each other,
 * come after the loop.
 */
#include "args.hpp"

#include <charconv>

namespace qvx::gw {
namespace {

// The whole text must be the number: "2x" stops short of the end, "-1" and an empty text have no
// digits to start with, and a value too big for unsigned sets ec. `out` may have changed even when
// the result is false, as "2x" stores 2.
bool number(std::string_view s, unsigned &out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc{} && end == s.data() + s.size();
}

}  // namespace

const char *help_text() {
  return "usage: quorvex-gateway [options] CONFIG\n"
         "Polls the Modbus devices of the TOML file CONFIG and publishes their values\n"
         "to an MQTT broker, or as JSON lines on standard output or in a file.\n"
         "  --check              check the file and print each device's requests\n"
         "  --once               poll every device once, print the values as JSON lines\n"
         "  --shard K/N          take devices K, K+N, K+2N ... of the file (1 <= K <= N)\n"
         "  --metrics HOST:PORT  serve Prometheus metrics at http://HOST:PORT/metrics\n"
         "  --version, --help\n"
         "See man quorvex-gateway.\n";
}

Args parse_args(const std::vector<std::string> &argv) {
  Args a;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string &s = argv[i];
    // Takes the argument after the option and moves i onto it, so the loop does not read it again
    // as an option or a config file. At the end of the line it sets error and returns null.
    auto value = [&](const char *name) -> const std::string * {
      if (i + 1 >= argv.size()) {
        a.error = std::string(name) + " needs a value";
        return nullptr;
      }
      return &argv[++i];
    };
    if (s == "--help" || s == "-h") {
      a.help = true;
    } else if (s == "--version" || s == "-V") {
      a.version = true;
    } else if (s == "--check") {
      a.check = true;
    } else if (s == "--once") {
      a.once = true;
    } else if (s == "--shard") {
      const std::string *v = value("--shard");
      if (!v) return a;
      const auto slash = v->find('/');
      if (slash == std::string::npos || !number(std::string_view(*v).substr(0, slash), a.shard) ||
          !number(std::string_view(*v).substr(slash + 1), a.shards) || a.shards == 0 || a.shard == 0 ||
          a.shard > a.shards) {
        a.error = "--shard takes K/N with 1 <= K <= N, such as 2/3: '" + *v + "'";
        return a;
      }
    } else if (s == "--metrics") {
      const std::string *v = value("--metrics");
      if (!v) return a;
      // The last colon separates the port, so an IPv6 host may hold colons of its own:
      // "[::1]:9502" gives "[::1]" and 9502, and the brackets are then taken off. Without a colon
      // the host stays empty, which the test below refuses.
      const auto colon = v->rfind(':');
      unsigned port = 0;
      std::string host = colon == std::string::npos ? "" : v->substr(0, colon);
      if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      if (host.empty() || !number(std::string_view(*v).substr(colon + 1), port) || port > 65535) {
        a.error = "--metrics takes HOST:PORT (port 0 for a free one), such as 127.0.0.1:9502: '" + *v + "'";
        return a;
      }
      a.metrics = true;
      a.metrics_host = host;
      a.metrics_port = static_cast<std::uint16_t>(port);
    } else if (!s.empty() && s[0] == '-') {
      a.error = "unknown option '" + s + "'";
      return a;
    } else if (a.config.empty()) {
      a.config = s;
    } else {
      a.error = "one config file only: '" + s + "'";
      return a;
    }
  }
  // --help and --version are answered without a config file.
  if (a.config.empty() && !a.help && !a.version) a.error = "the config file is missing";
  if (a.check && a.once) a.error = "--check and --once exclude each other";
  return a;
}

}  // namespace qvx::gw

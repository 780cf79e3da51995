/*
 * Splits the command line between the view and the poller. A first pass looks for help and
 * version; a second takes out --open, --listen and --seconds and collects every other word, in
 * order, for parse_poller_args(). Errors come back as text, with an empty string for success. The
 * host and port helpers also serve the web server, for its Host check and for the address it
 * names.
 */
#include "web_args.hpp"

#include <charconv>

namespace qvx::web {
namespace {

// The whole text must be digits: a sign, a space or a trailing letter fails. out may already hold
// a number when the range test fails, so use it only after true.
bool parse_number(const std::string &s, std::uint64_t hi, std::uint64_t &out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc{} && end == s.data() + s.size() && out <= hi;
}

// HOST:PORT, [IPv6]:PORT, or PORT alone on the default address.
std::string parse_listen(const std::string &s, WebArgs &out) {
  // A text without a colon, such as 8502, is all port and leaves the host as it was.
  std::string host = out.host, port = s;
  if (!s.empty() && s[0] == '[') {
    const std::size_t close = s.find(']');
    if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':')
      return "--listen '" + s + "': accepts [IPv6 address]:PORT, e.g. [::1]:8502";
    // In [::1]:8502 the closing bracket is at index 4, so the host is the 3 characters from index
    // 1 and the port starts at index 6. The brackets are dropped here and page_url() puts them
    // back.
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
  } else if (const std::size_t colon = s.rfind(':'); colon != std::string::npos) {
    // Splits at the last colon. ":8502" leaves an empty host, which is refused below instead of
    // falling back to the default.
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
  }
  std::uint64_t p = 0;
  if (host.empty() || !parse_number(port, 65535, p))
    return "--listen '" + s + "': accepts HOST:PORT such as 127.0.0.1:8502 (port 0 picks a free one)";
  // Stored only after host and port have both passed, so a refused value leaves the earlier
  // address in place.
  out.host = host;
  out.port = static_cast<std::uint16_t>(p);
  return {};
}

}  // namespace

bool is_loopback(const std::string &host) {
  // Judges the text alone, without resolving it. The web server uses the answer to decide whether
  // to check the Host header.
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string page_url(const std::string &host, std::uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

std::string parse_web_args(const std::vector<std::string> &args, WebArgs &out) {
  // Help and version win over any mistake elsewhere on the line.
  for (const std::string &a : args) {
    // Words after -- are operands, so a -h there does not ask for help.
    if (a == "--") break;
    out.help = out.help || a == "--help" || a == "-h";
    out.version = out.version || a == "--version" || a == "-V";
  }
  if (out.help || out.version) return {};
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--open") {
      out.open = true;
    } else if (a == "--listen" || a == "--seconds") {
      if (i + 1 >= args.size()) return a + ": needs a value";
      // The next word is taken as the value whatever it looks like, and moving i keeps it out of
      // rest.
      const std::string &v = args[++i];
      if (a == "--listen") {
        const std::string e = parse_listen(v, out);
        if (!e.empty()) return e;
      } else {
        std::uint64_t n = 0;
        // The upper bound fits 32 bits, so the cast below loses nothing.
        if (!parse_number(v, 86'400'000, n) || n == 0) return "--seconds '" + v + "': accepts 1 to 86400000";
        out.seconds = static_cast<std::uint32_t>(n);
      }
    } else {
      // Unknown options land here too; the poller's parser or the view's list of taken options
      // judges them.
      rest.push_back(a);
    }
  }
  const std::string error = parse_poller_args(rest, out.poller);
  // Both flags are false at this point, or the function would have returned above, so overwriting
  // loses nothing. They become true for a cluster such as -qV, which the first pass does not
  // recognise.
  out.help = out.poller.help;
  out.version = out.poller.version;
  return error;
}

// A raw string, printed exactly as it stands with its line breaks and indents. The defaults in it
// are typed by hand, so a changed default or option has to be changed here as well.
const char *web_help_text() {
  return R"(usage: quorvex-web [--listen HOST:PORT] [--open] [--seconds N]
                   [poller options] [target]
A live view of one Modbus device in the browser: register blocks that refresh
at every poll, a trend of the values you tick, writes, the status and counters.
  --listen HOST:PORT  serve the page there (127.0.0.1:8502; port 0 picks one)
                      WARNING: the page writes to the device. Any address other
                      than loopback (127.0.0.1, ::1) lets everyone who can reach
                      it read and write your device; there is no login.
  --open              start your browser on the page (xdg-open)
  --seconds N         stop after N seconds (else at Ctrl-C)
  -V, --version       print the version    -h, --help  this help
poller options, read as quorvex reads them (the page can change all of them):
  -m L  link (tcp): tcp, rtutcp (RTU frames over TCP, as a serial-to-Ethernet
        converter carries them), udp (Modbus over UDP), rtu or usb
  -p N  TCP or UDP port (502)   -b N  baud, 8N1 (19200)
  -a N  unit (1)   -r N  start reference (1)   -0  references count from 0
  -c N  values (1)   -l N  poll period in ms (1000)
  -t T  4 holding (default), 3 input, 4:T 3:T, or a type alone: hex, int,
        int16, uint16, bits, int32, uint32, float, double
  -B    32/64-bit values high word first (default: low word first, CDAB)
  --order64 O  64-bit values as ABCDEFGH (-B), GHEFCDAB (default), EFGHABCD
        (the library's order) or HGFEDCBA
  target  -m tcp, rtutcp, udp: host name, IPv4 or IPv6 address (::1 or
        [::1]); -m rtu: serial device or COMn; -m usb: none. Without one the
        page opens on the connect form.
The poller's -1 -q --json -o and write values have no meaning here: the page
polls until stopped, shows the polls and writes.
Examples: quorvex-web --open -p 1502 -r 1001 -c 8 127.0.0.1
          quorvex-web -m rtutcp -p 4001 -a 3 -r 1 -c 10 converter.local
)";
}

}  // namespace qvx::web

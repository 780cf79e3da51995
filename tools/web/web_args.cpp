/*
 * Turns the command line into a WebArgs, and holds the small rules that follow from it: whether a
 * token is asked for and what address the page has. Arguments go through two passes, one that
 * looks for help and version and one that takes the web options with their values; what the second
 * pass does not know is collected in order and handed to the poller's parser. Options that depend
 * on each other are compared only after that, so their order on the line does not matter. Errors
 * travel as text, an empty string meaning success, and WebArgs may be partly filled when one comes
 * back.
 */
#include "web_args.hpp"

#include <algorithm>
#include <charconv>

#include "access.hpp"

namespace qvx::web {
namespace {

// Accepts plain decimal digits up to hi and nothing around them: from_chars takes no leading space
// or sign for an unsigned type, and the end check turns down a tail as in "80x". A number too
// large for 64 bits fails through ec. out may already hold a value above hi when this returns
// false, so use it only on true.
bool parse_number(const std::string &s, std::uint64_t hi, std::uint64_t &out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc{} && end == s.data() + s.size() && out <= hi;
}

// HOST:PORT, [IPv6]:PORT, or PORT alone on the default address.
std::string parse_listen(const std::string &s, WebArgs &out) {
  // A port alone keeps the host already in out, which is the default or that of an earlier
  // --listen.
  std::string host = out.host, port = s;
  if (!s.empty() && s[0] == '[') {
    const std::size_t close = s.find(']');
    // The length is tested before s[close + 1] is read, so "[::1]" without a port ends here.
    if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':')
      return "--listen '" + s + "': accepts [IPv6 address]:PORT, e.g. [::1]:8502";
    // The brackets are dropped: "[::1]:8502" gives host "::1" and port "8502". page_url puts them
    // back.
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
  } else if (const std::size_t colon = s.rfind(':'); colon != std::string::npos) {
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
  }
  std::uint64_t p = 0;
  // Port 0 passes, but an empty host, as in ":8502", does not. out is written only below this
  // check, so a refused value leaves the earlier address in place.
  if (host.empty() || !parse_number(port, 65535, p))
    return "--listen '" + s + "': accepts HOST:PORT such as 127.0.0.1:8502 (port 0 picks a free one)";
  out.host = host;
  out.port = static_cast<std::uint16_t>(p);
  return {};
}

// A Host name the page may answer to: a DNS name or an IP address.
std::string check_allowed_host(const std::string &h) {
  // 253 is the longest DNS name in text form. The colon is there for IPv6 addresses, written
  // without brackets, since those are not in the set.
  const bool fit = !h.empty() && h.size() <= 253 && std::all_of(h.begin(), h.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
  });
  if (!fit) return "--allow-host '" + h.substr(0, 60) + "': accepts a host name or an IP address, such as plc-view.local";
  return {};
}

}  // namespace

// On loopback a token is asked for only when a token file is named; off loopback it cannot be
// turned off.
bool needs_token(const WebArgs &a) { return !is_loopback(a.host) || !a.token_file.empty(); }

std::string page_url(const std::string &host, std::uint16_t port, bool tls, const std::string &token) {
  // Only an IPv6 address has a colon in it, and a URL needs brackets around it to tell the address
  // from the port.
  const bool v6 = host.find(':') != std::string::npos;
  // The token goes in unescaped, which suits the characters the help text allows, as none of them
  // needs percent-encoding in a URL.
  return std::string(tls ? "https://" : "http://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/" +
         (token.empty() ? "" : "?token=" + token);
}

// Also returns empty when help or version was asked for, with the other options possibly unread
// and unchecked, so callers must look at those two flags before using the rest.
std::string parse_web_args(const std::vector<std::string> &args, WebArgs &out) {
  // Help and version win over any mistake elsewhere on the line.
  for (const std::string &a : args) {
    // What follows "--" is no longer an option, so a "-h" there does not ask for help.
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
    } else if (a == "--plain-http") {
      out.plain_http = true;
    } else if (a == "--listen" || a == "--seconds" || a == "--allow-host" || a == "--token-file" ||
               a == "--tls-cert" || a == "--tls-key" || a == "--workspace" || a == "--log-dir") {
      if (i + 1 >= args.size()) return a + ": needs a value";
      // The next argument is taken as the value whatever it looks like, and the increment keeps
      // the loop from reading it again as an option.
      const std::string &v = args[++i];
      if (a == "--allow-host") {
        const std::string e = check_allowed_host(v);
        if (!e.empty()) return e;
        out.allow_hosts.push_back(v);
      } else if (a == "--token-file" || a == "--tls-cert" || a == "--tls-key" || a == "--workspace" || a == "--log-dir") {
        // An empty string in these fields means the option was not given, so an empty value would
        // silently count as none. The chain below ends in log_dir: an option added to this list
        // needs its own arm there.
        if (v.empty()) return a + ": needs a file";
        (a == "--token-file" ? out.token_file
         : a == "--tls-cert" ? out.tls_cert
         : a == "--tls-key"  ? out.tls_key
         : a == "--workspace" ? out.workspace
                              : out.log_dir) = v;
      } else if (a == "--listen") {
        const std::string e = parse_listen(v, out);
        if (!e.empty()) return e;
      } else {
        std::uint64_t n = 0;
        // 0 is refused because it stands for no time limit in WebArgs. The upper bound fits 32
        // bits, so the cast below loses nothing.
        if (!parse_number(v, 86'400'000, n) || n == 0) return "--seconds '" + v + "': accepts 1 to 86400000";
        out.seconds = static_cast<std::uint32_t>(n);
      }
    } else {
      // Poller options, their values and the target keep their order, which ties each value to its
      // option.
      rest.push_back(a);
    }
  }
  const std::string error = parse_poller_args(rest, out.poller);
  out.help = out.poller.help;
  out.version = out.poller.version;
  // Help or version found by the poller's parser skips the checks below, as nothing will be
  // served.
  if (!error.empty() || out.help || out.version) return error;
  // True when exactly one of the two is given; both or neither pass.
  if (out.tls_cert.empty() != out.tls_key.empty())
    return out.tls_cert.empty() ? "--tls-key: needs --tls-cert too" : "--tls-cert: needs --tls-key too";
  // The token must not cross a network in clear text unless the user says so.
  if (!is_loopback(out.host) && out.tls_cert.empty() && !out.plain_http)
    return "--listen " + out.host +
           ": off loopback the page's token and every value would cross the network unencrypted; give "
           "--tls-cert and --tls-key, or --plain-http on a network you trust";
  return {};
}

// Defaults and ranges are repeated here by hand, so a change to WebArgs or to the parsers needs
// one here too. In a raw string the backslashes that end some example lines are printed as they
// stand. The text is a literal, so the caller frees nothing.
const char *web_help_text() {
  return R"(usage: quorvex-web [--listen HOST:PORT] [--allow-host NAME]... [--token-file F]
                   [--tls-cert F --tls-key F] [--plain-http] [--workspace F]
                   [--log-dir D] [--open] [--seconds N] [poller options] [target]
A live view of Modbus devices in the browser: register blocks of each device
that refresh at every poll, a trend of the values you tick (the last hour is
kept), writes, logging to CSV files, the status and counters.
WARNING: the page writes to the device. Who can reach it depends on --listen:
  on loopback (127.0.0.1, ::1, the default): every program and user of this
        machine, with no token (give --token-file to ask for one here too);
  on any other address, or all of them (0.0.0.0, ::): everyone who reaches it
        on the network, with the token. A random token is printed in the
        address at start; after the first visit a cookie carries it. HTTPS
        (--tls-cert, --tls-key) keeps the token and the values from the
        network; --plain-http serves them in clear text instead.
  In every mode the page answers only to its own Host names (loopback names,
  the address it listens on, --allow-host names) and takes requests only from
  its own page, so other web sites cannot use it.
  --listen HOST:PORT  serve the page there (127.0.0.1:8502; port 0 picks one);
                      a port in use is an error, never shared
  --allow-host NAME   also answer to this host name (the name of this machine
                      in the address you open), more than once for several
  --token-file F      the token: 16 to 256 letters, digits or - . _ ~
  --tls-cert F --tls-key F  serve HTTPS with this certificate chain and key (PEM)
  --plain-http        off loopback without TLS: token and values in clear text
  --workspace F       the devices, blocks, names, types and trend: loaded from
                      F at start (when it exists, instead of the poller
                      options), written to F by Save in the page
  --log-dir D         the directory the page may log values to (CSV files)
  --open              start your browser on the page (xdg-open)
  --seconds N         stop after N seconds (else at Ctrl-C)
  -V, --version       print the version    -h, --help  this help
poller options, read as quorvex reads them (the page can change all of them):
  -m L  link (tcp): tcp, rtutcp or asciitcp (RTU or ASCII frames over TCP,
        as a serial-to-Ethernet converter carries them), udp (Modbus over
        UDP), tls (Modbus/TCP Security), rtu, ascii or usb
  -p N  TCP or UDP port (502; 802 on tls)   -b N  baud (19200)
  -P none|even|odd  -d 7|8  -s 1|2  line format (8N1 on rtu, 7E1 on ascii)
  -R, -F  RS-485: the driver raises (-R) or drops (-F) RTS while sending
  --echo, --no-echo  RTU and ASCII frames: the line copies every request
        back, or it never does (else a write is preceded by a read of what
        it writes, which shows the line's echo)
  --ca F --cert F --key F  tls: the CA that signed the device, and this
        client's certificate and key: PEM files on this machine
  -a N  unit (1)   -r N  start reference (1)   -0  references count from 0
  -c N  values (1)   -l N  poll period in ms (1000)
  -t T  4 holding (default), 3 input, 4:T 3:T, or a type alone: hex, int,
        int16, uint16, bits, int32, uint32, float, double
  -B    32/64-bit values high word first (default: low word first, CDAB)
  --order64 O  64-bit values as ABCDEFGH (-B), GHEFCDAB (default), EFGHABCD
        (the library's order) or HGFEDCBA
  target  -m tcp, rtutcp, asciitcp, udp, tls: host name, IPv4 or IPv6
        address (::1 or [::1]); -m rtu, ascii: serial device or COMn; -m usb:
        none. Without one the page opens on the connect form.
The poller's -1 -q --json -o and write values have no meaning here: the page
polls until stopped, shows the polls and writes.
Examples: quorvex-web --open -p 1502 -r 1001 -c 8 127.0.0.1
          quorvex-web -m rtutcp -p 4001 -a 3 -r 1 -c 10 converter.local
          quorvex-web -m tls --ca ca.pem --cert client.pem --key client.key \
                      -r 1 -c 10 plc.plant.local
          quorvex-web -m rtu -b 9600 -P even -R -r 1 -c 10 /dev/ttyUSB0
          quorvex-web --listen 0.0.0.0:8502 --allow-host view.plant.local \
                      --tls-cert cert.pem --tls-key key.pem -p 1502 127.0.0.1
)";
}

}  // namespace qvx::web

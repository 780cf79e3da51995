/*
 * Turns the command line into an Options value, or into one message on stderr and an error result.
 * Parsing has two stages: a loop that checks each argument's own value and stores it, then checks
 * across options once the link is known, since options may come before or after the link they
 * belong to. Small tables map option names to modes or to string fields, so the lookups, the
 * storing and the final checks share the same entries. The first problem found ends the parse, and
 * the caller should use the options only after an ok result.
 */
#include "options.hpp"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device_id.hpp"

namespace sim {

namespace {

// Accepts a whole decimal number within lo..hi and writes `out` only on success. strtol stops at
// the first character it cannot use, so "80x" leaves `end` at the x and is refused. errno is
// cleared first because strtol sets it on overflow but does not reset it on success. The empty
// string needs its own test: strtol would give 0 with `end` at the terminator, which looks like a
// valid zero.
bool to_long(const char *s, long lo, long hi, long &out) {
  if (s == nullptr || *s == '\0') return false;
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Returns the error result itself, so that a caller can report and leave in one statement.
ParseResult bad(const char *arg, const char *accepts) {
  std::fprintf(stderr, "quorvex-sim: %s expects %s (try --help)\n", arg, accepts);
  return ParseResult::error;
}

// Serves both mistakes with the link: none given, found after the loop, and a second one given,
// found inside it.
ParseResult one_link() {
  std::fprintf(stderr,
               "quorvex-sim: give one of --tcp PORT, --rtutcp PORT, --asciitcp PORT, --udp PORT, --tls PORT, "
               "--rtu PATH and --ascii PATH, once (try --help)\n");
  return ParseResult::error;
}

// For an option that is valid by itself but has no meaning on the chosen link.
ParseResult misplaced(const char *option, const char *links) {
  std::fprintf(stderr, "quorvex-sim: %s goes with %s (try --help)\n", option, links);
  return ParseResult::error;
}

// Only numeric forms pass, so "localhost" is refused. open_listener parses the text with the same
// two inet_pton calls, so an address accepted here is understood there. The buffer holds 16 bytes,
// the size of an IPv6 address; IPv4 uses 4 of them.
bool is_address(const char *s) {
  unsigned char buf[16];
  return s != nullptr && (inet_pton(AF_INET, s, buf) == 1 || inet_pton(AF_INET6, s, buf) == 1);
}

// An option that selects the link. The tty table uses the same type, although its options take a
// path instead of a port.
struct PortOption {
  const char *name;
  Options::Mode mode;
};

// A new network link needs an entry here, and also a place in the `stream` or `network` test in
// parse_options, or --bind and the client options will be refused for it.
constexpr PortOption kPortOptions[] = {
    {"--tcp", Options::Mode::tcp},
    {"--rtutcp", Options::Mode::rtutcp},
    {"--udp", Options::Mode::udp},
    {"--tls", Options::Mode::tls},
    {"--asciitcp", Options::Mode::asciitcp},
};

// The links on a tty: --rtu PATH, --ascii PATH.
const PortOption kTtyOptions[] = {
    {"--rtu", Options::Mode::rtu},
    {"--ascii", Options::Mode::ascii},
};

// nullptr means that the argument is not in this table, which lets the chain in parse_options go
// on to its next test.
const PortOption *tty_option(const char *a) {
  for (const PortOption &p : kTtyOptions)
    if (std::strcmp(a, p.name) == 0) return &p;
  return nullptr;
}

// The options that take a file or a name, and where each goes.
struct TextOption {
  const char *name;
  // A pointer to member: one branch can store into whichever string the option names, and the
  // final checks can read the same string back.
  std::string Options::*field;
  const char *expects;
};

// The order decides which option a message names when several are misplaced: `--tcp 502 --key k
// --ca c` reports --ca.
constexpr TextOption kTextOptions[] = {
    {"--ca", &Options::ca, "a PEM file of CA certificates"},
    {"--cert", &Options::cert, "a PEM certificate file"},
    {"--key", &Options::key, "a PEM private key file"},
    {"--write-role", &Options::write_role, "a role name"},
};

const TextOption *text_option(const char *a) {
  for (const TextOption &t : kTextOptions)
    if (std::strcmp(a, t.name) == 0) return &t;
  return nullptr;
}

const PortOption *port_option(const char *a) {
  for (const PortOption &p : kPortOptions)
    if (std::strcmp(a, p.name) == 0) return &p;
  return nullptr;
}

}  // namespace

// The text is printed in two parts around a loop over kDeviceObjects, so the identification
// objects listed come from that table and need no second copy here.
void print_help() {
  std::fputs(
      "usage: quorvex-sim (--tcp PORT | --rtutcp PORT | --asciitcp PORT | --udp PORT)\n"
      "                   [--bind ADDR] [options]\n"
      "       quorvex-sim --tls PORT --ca FILE --cert FILE --key FILE [--write-role NAME]\n"
      "                   [--bind ADDR] [options]\n"
      "       quorvex-sim (--rtu PATH | --ascii PATH) [--baud N] [--format 8N1] [options]\n"
      "\n"
      "A Modbus slave (replies built by libmodbus) to try a master against.\n"
      "  --tcp PORT     serve Modbus TCP on 127.0.0.1:PORT (0 picks a free port)\n"
      "  --rtutcp PORT  serve RTU frames (unit, CRC) over TCP, as a serial-to-Ethernet\n"
      "                 converter in transparent mode passes them\n"
      "  --asciitcp PORT  serve Modbus ASCII frames over TCP\n"
      "  --udp PORT     serve Modbus over UDP: one MBAP frame per datagram, one reply\n"
      "  --tls PORT     serve Modbus/TCP Security: MBAP frames inside TLS 1.2 or 1.3;\n"
      "                 every client must present a certificate signed by --ca\n"
      "  --ca FILE      PEM: the CA certificates that client certificates must chain to\n"
      "  --cert FILE    PEM: the server's certificate (and any intermediates)\n"
      "  --key FILE     PEM: the server's private key\n"
      "  --write-role NAME  only clients whose certificate carries this role may\n"
      "                 write (function codes 5, 6, 15, 16, 22, 23); the others get\n"
      "                 exception 01. The role is the UTF8String extension\n"
      "                 1.3.6.1.4.1.50316.802.1 of the client's certificate\n"
      "  --bind ADDR    numeric IPv4 or IPv6 address to serve on (default 127.0.0.1)\n"
      "  --rtu PATH     serve Modbus RTU on an existing tty\n"
      "  --ascii PATH   serve Modbus ASCII on an existing tty: ':', unit, PDU and LRC\n"
      "                 in uppercase hex (lowercase is refused), CR LF\n"
      "  --baud N       the tty's rate (default 19200)\n"
      "  --format DPS   the tty's data bits (7, 8), parity (N, E, O) and stop bits\n"
      "                 (1, 2), e.g. 8E1 (default 8N1)\n"
      "  --gap-limit MS ASCII: a frame whose characters pause longer is dropped\n"
      "                 (default 1000)\n"
      "options:\n"
      "  --unit N       unit that the serial framings (--rtu, --rtutcp, --ascii,\n"
      "                 --asciitcp) answer, 1..247 (default 1); unit 0 is a broadcast:\n"
      "                 carried out, never answered. --tcp, --udp and --tls answer\n"
      "                 every unit\n"
      "  --refuse-fc3   answer function 3 with exception 01 (function 4 still works)\n"
      "  --seconds N    stop after N seconds (default: run until Ctrl-C)\n"
      "  --max-clients N  TCP clients served at once (default: as many as the\n"
      "                 descriptor limit allows, at least 2000 where it can be raised)\n"
      "  --threads N    serve the TCP clients from N threads (default 1), dealt out\n"
      "                 in turn, each holding its share of --max-clients\n"
      "  --mute-every N   leave every N-th client unanswered: the N-th, 2N-th, ...\n"
      "                 connection accepted (on --udp the N-th, 2N-th, ... sender\n"
      "                 address and port met) has its requests read, never carried\n"
      "                 out or answered, as a device that has gone silent\n"
      "  -v             print each request and its reply in hex, a line each, with\n"
      "                 the time: 'HH:MM:SS.mmm RX <01><03>...' for a request,\n"
      "                 'TX [01][03]...' for a reply, why a frame was ignored, on\n"
      "                 --rtu a request after less than 3.5 characters of silence\n"
      "                 '(short silence: 0.9 ms)', and each TLS client's role\n"
      "  --help         this text\n"
      "  -V, --version  print the version\n"
      "\n"
      "Tables, addresses 0..65534 each:\n"
      "  holding i = i, input i = 65535 - i, coil i = 1 when i % 3 == 0,\n"
      "  discrete input i = i & 1\n"
      "  live holding: 1000 counter (+1/s), 1002-1003 float sine,\n"
      "  1004-1007 double (seconds since start); high word first,\n"
      "  the double as w1 w0 w3 w2 (w3 most significant)\n"
      "  live discrete inputs: 1000-1015 the counter's bits, lowest first\n"
      "Functions 1-6, 15, 16, 17, 22 and 23 as libmodbus serves them, others get\n"
      "exception 01; 43/14 (device identification) gives these objects:\n",
      stdout);
  // The name is padded to 19 columns to keep the values aligned; a longer name pushes its value to
  // the right.
  for (const DeviceObject &o : kDeviceObjects) std::printf("  %02X %-19s %s\n", o.id, o.name, o.value);
  std::fputs(
      "\n"
      "Every client sees the same tables. Past --max-clients a new TCP client closes\n"
      "the client quiet longest.\n"
      "When ready it prints one line: 'quorvex-sim: listening on 127.0.0.1:PORT',\n"
      "'quorvex-sim: serving RTU over TCP on 127.0.0.1:PORT',\n"
      "'quorvex-sim: serving UDP on 127.0.0.1:PORT',\n"
      "'quorvex-sim: serving ASCII over TCP on 127.0.0.1:PORT',\n"
      "'quorvex-sim: serving TLS on 127.0.0.1:PORT' (an IPv6 address in [..]),\n"
      "'quorvex-sim: serving RTU on PATH' or 'quorvex-sim: serving ASCII on PATH'.\n",
      stdout);
}

// Arguments are handled from left to right and the first decisive one wins: `--tcp 502 --help`
// gives help, while an unknown argument ahead of --help gives an error. An option other than a
// link may be repeated, and its last value stays.
ParseResult parse_options(int argc, char **argv, Options &out) {
  // The checks after the loop compare fields with their defaults to see what was given, so values
  // left from an earlier use of `out` must go.
  out = Options{};
  // These three need flags because their defaults can also be typed: `--format 8N1` leaves the
  // field unchanged, yet must still be refused on a TCP link.
  bool bind_given = false, format_given = false, gap_given = false;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    // nullptr after the last argument; to_long and is_address refuse it, so a missing number or
    // address gets the same message as a bad one.
    const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
    long v = 0;
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      return ParseResult::help;
    } else if (const PortOption *p = port_option(a)) {
      // The range makes the narrowing cast below lossless.
      if (!to_long(next, 0, 65535, v)) return bad(a, "a port 0..65535");
      // The mode is still none only before the first link, so even the same link twice, as in
      // `--tcp 1 --tcp 2`, is refused.
      if (out.mode != Options::Mode::none) return one_link();
      out.mode = p->mode;
      out.port = static_cast<std::uint16_t>(v);
      // Steps over the value, which would otherwise be read as an argument of its own on the next
      // turn.
      ++i;
    } else if (const TextOption *t = text_option(a)) {
      // An empty value is refused because the checks after the loop take an empty string to mean
      // that the option was not given.
      if (next == nullptr || *next == '\0') return bad(a, t->expects);
      out.*(t->field) = next;
      ++i;
    } else if (std::strcmp(a, "--bind") == 0) {
      if (!is_address(next)) return bad(a, "a numeric IPv4 or IPv6 address such as 127.0.0.1 or ::1");
      out.bind = next;
      bind_given = true;
      ++i;
    } else if (const PortOption *p = tty_option(a)) {
      if (next == nullptr || *next == '\0') return bad(a, "a tty path");
      if (out.mode != Options::Mode::none) return one_link();
      out.mode = p->mode;
      out.tty = next;
      ++i;
    } else if (std::strcmp(a, "--format") == 0) {
      if (!parse_line_format(next, out.format))
        return bad(a, "a line format such as 8N1, 8E1 or 7O2 (data bits 7 or 8, parity N, E or O, stop bits 1 or 2)");
      format_given = true;
      ++i;
    } else if (std::strcmp(a, "--gap-limit") == 0) {
      if (!to_long(next, 1, 60000, v)) return bad(a, "milliseconds 1..60000");
      out.gap_limit_ms = static_cast<int>(v);
      gap_given = true;
      ++i;
    } else if (std::strcmp(a, "--baud") == 0) {
      // Only a rough range. serve_line has the list of rates it can set, so 14400 passes here and
      // is refused there, before the tty is opened.
      if (!to_long(next, 1, 4000000, v)) return bad(a, "a baud rate such as 9600 or 19200");
      out.baud = static_cast<std::uint32_t>(v);
      ++i;
    } else if (std::strcmp(a, "--unit") == 0) {
      if (!to_long(next, 1, 247, v)) return bad(a, "a unit 1..247");
      out.unit = static_cast<int>(v);
      ++i;
    } else if (std::strcmp(a, "--seconds") == 0) {
      // The upper limit is 365 days, 31,536,000 seconds. Zero cannot be typed, as it stands for
      // running until a signal.
      if (!to_long(next, 1, 86400L * 365, v)) return bad(a, "a whole number of seconds >= 1");
      out.seconds = static_cast<double>(v);
      ++i;
    } else if (std::strcmp(a, "--max-clients") == 0) {
      // Starting at 1 keeps 0 free to mean that no limit was given, which the check after the loop
      // relies on; --mute-every does the same.
      if (!to_long(next, 1, 1000000, v)) return bad(a, "a number of clients 1..1000000");
      out.max_clients = static_cast<std::size_t>(v);
      ++i;
    } else if (std::strcmp(a, "--threads") == 0) {
      if (!to_long(next, 1, 64, v)) return bad(a, "a number of threads 1..64");
      out.threads = static_cast<unsigned>(v);
      ++i;
    } else if (std::strcmp(a, "--mute-every") == 0) {
      if (!to_long(next, 1, 1000000, v)) return bad(a, "N, 1..1000000 (1 mutes every client)");
      out.mute_every = static_cast<std::uint32_t>(v);
      ++i;
    } else if (std::strcmp(a, "--refuse-fc3") == 0) {
      out.refuse_fc3 = true;
    } else if (std::strcmp(a, "-v") == 0 || std::strcmp(a, "--verbose") == 0) {
      out.verbose = true;
    } else {
      std::fprintf(stderr, "quorvex-sim: unknown argument '%s' (try --help)\n", a);
      return ParseResult::error;
    }
  }
  if (out.mode == Options::Mode::none) return one_link();
  const bool tls = out.mode == Options::Mode::tls;
  // Splits the links into three groups: streams, which accept clients; UDP, which is on the
  // network but has no connections; and the ttys, which are in neither set.
  const bool stream = out.mode == Options::Mode::tcp || out.mode == Options::Mode::rtutcp ||
                      out.mode == Options::Mode::asciitcp || tls;
  const bool network = stream || out.mode == Options::Mode::udp;
  if (bind_given && !network) return misplaced("--bind", "--tcp, --rtutcp, --asciitcp, --udp or --tls");
  if (out.mute_every != 0 && !network) return misplaced("--mute-every", "--tcp, --rtutcp, --asciitcp, --udp or --tls");
  if (out.max_clients != 0 && !stream) return misplaced("--max-clients", "--tcp, --rtutcp, --asciitcp or --tls");
  // The default is 1, so an explicit `--threads 1` looks the same as none and passes on every
  // link.
  if (out.threads != 1 && !stream) return misplaced("--threads", "--tcp, --rtutcp, --asciitcp or --tls");
  // The two groups overlap: --ascii takes both --format and --gap-limit, --rtu only the first and
  // --asciitcp only the second.
  if (format_given && !out.on_tty()) return misplaced("--format", "--rtu or --ascii");
  if (gap_given && !out.ascii()) return misplaced("--gap-limit", "--ascii or --asciitcp");
  // Without TLS, any of these strings being set is an error. With TLS, each must be set except the
  // role, which may stay empty and then leaves writing open to every client.
  for (const TextOption &t : kTextOptions) {
    if (!tls && !(out.*(t.field)).empty()) return misplaced(t.name, "--tls");
    if (tls && t.field != &Options::write_role && (out.*(t.field)).empty()) {
      std::fprintf(stderr, "quorvex-sim: --tls needs --ca, --cert and --key (try --help)\n");
      return ParseResult::error;
    }
  }
#ifndef QUORVEX_SIM_TLS
  // Has to stop here: in such a build main's serve has no case for tls, and its default would hand
  // the mode to serve_tcp.
  if (tls) {
    std::fprintf(stderr, "quorvex-sim: --tls: this build has no TLS (OpenSSL 3 was not found when it was built)\n");
    return ParseResult::error;
  }
#endif
  return ParseResult::ok;
}

}  // namespace sim

#include "options.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

bool to_long(const char *s, long lo, long hi, long &out) {
  if (s == nullptr || *s == '\0') return false;
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(s, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

ParseResult bad(const char *arg, const char *accepts) {
  std::fprintf(stderr, "quorvex-sim: %s expects %s (try --help)\n", arg, accepts);
  return ParseResult::error;
}

ParseResult one_link() {
  std::fprintf(stderr, "quorvex-sim: give one of --tcp PORT and --rtu PATH, once (try --help)\n");
  return ParseResult::error;
}

}  // namespace

void print_help() {
  std::fputs(
      "usage: quorvex-sim (--tcp PORT | --rtu PATH [--baud N] [--unit N])\n"
      "                   [--refuse-fc3] [--seconds N] [-v]\n"
      "\n"
      "A Modbus slave (libmodbus) to try a master against.\n"
      "  --tcp PORT     serve Modbus TCP on 127.0.0.1:PORT (0 picks a free port)\n"
      "  --rtu PATH     serve Modbus RTU on an existing tty, 8N1\n"
      "  --baud N       RTU rate (default 19200)\n"
      "  --unit N       RTU unit to answer, 1..247 (default 1)\n"
      "  --refuse-fc3   answer function 3 with exception 01 (function 4 still works)\n"
      "  --seconds N    stop after N seconds (default: run until Ctrl-C)\n"
      "  -v             print one line per request answered\n"
      "  --help         this text\n"
      "  --version      print the version\n"
      "\n"
      "Registers, addresses 0..65534:\n"
      "  holding i = i, input i = 65535 - i; fc 6 and 16 change holding registers\n"
      "  live holding: 1000 counter (+1/s), 1002-1003 float sine,\n"
      "  1004-1007 double (seconds since start); high word first,\n"
      "  the double as w1 w0 w3 w2 (w3 most significant)\n"
      "\n"
      "When ready it prints one line: 'quorvex-sim: listening on 127.0.0.1:PORT'\n"
      "or 'quorvex-sim: serving RTU on PATH'.\n",
      stdout);
}

ParseResult parse_options(int argc, char **argv, Options &out) {
  out = Options{};
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
    long v = 0;
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      return ParseResult::help;
    } else if (std::strcmp(a, "--tcp") == 0) {
      if (!to_long(next, 0, 65535, v)) return bad(a, "a port 0..65535");
      if (out.mode != Options::Mode::none) return one_link();
      out.mode = Options::Mode::tcp;
      out.port = static_cast<std::uint16_t>(v);
      ++i;
    } else if (std::strcmp(a, "--rtu") == 0) {
      if (next == nullptr || *next == '\0') return bad(a, "a tty path");
      if (out.mode != Options::Mode::none) return one_link();
      out.mode = Options::Mode::rtu;
      out.tty = next;
      ++i;
    } else if (std::strcmp(a, "--baud") == 0) {
      if (!to_long(next, 1, 4000000, v)) return bad(a, "a baud rate such as 9600 or 19200");
      out.baud = static_cast<std::uint32_t>(v);
      ++i;
    } else if (std::strcmp(a, "--unit") == 0) {
      if (!to_long(next, 1, 247, v)) return bad(a, "a unit 1..247");
      out.unit = static_cast<int>(v);
      ++i;
    } else if (std::strcmp(a, "--seconds") == 0) {
      if (!to_long(next, 1, 86400L * 365, v)) return bad(a, "a whole number of seconds >= 1");
      out.seconds = static_cast<double>(v);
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
  return ParseResult::ok;
}

}  // namespace sim

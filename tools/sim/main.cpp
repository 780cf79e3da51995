// quorvex-sim: a Modbus slave on loopback TCP, UDP, TLS or a tty, for tests and demos.
#include <cstdio>
#include <cstring>

#include "options.hpp"
#include "registers.hpp"
#include "responder.hpp"
#include "servers.hpp"
#include "stop.hpp"

namespace {

// The default serves tcp, rtutcp and asciitcp. In a build without TLS it would catch tls as well,
// but parse_options has refused that mode by then.
int serve(const sim::Options &opt, sim::Responder &r) {
  switch (opt.mode) {
    case sim::Options::Mode::rtu:
    case sim::Options::Mode::ascii:
      return sim::serve_line(opt, r);
    case sim::Options::Mode::udp:
      return sim::serve_udp(opt, r);
#ifdef QUORVEX_SIM_TLS
    case sim::Options::Mode::tls:
      return sim::serve_tls(opt, r);
#endif
    default:
      return sim::serve_tcp(opt, r);
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Runs ahead of the parser, so the version prints even beside arguments that parse_options would
  // refuse.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      std::printf("quorvex-sim %s\n", QUORVEX_VERSION);
      return 0;
    }
  }
  sim::Options opt;
  switch (sim::parse_options(argc, argv, opt)) {
    case sim::ParseResult::help:
      sim::print_help();
      return 0;
    case sim::ParseResult::error:
      return 2;
    case sim::ParseResult::ok:
      break;
  }
  modbus_mapping_t *m = sim::make_mapping();
  if (m == nullptr) {
    std::fprintf(stderr, "quorvex-sim: out of memory\n");
    return 1;
  }
  sim::start_clock(opt.seconds);
  // Overwrites the plain contents at the live addresses before serving starts: holding register
  // 1000 goes from 1000 to 0.
  sim::refresh_live(m, 0.0);
  // Stays 1 when make yields nothing. `r` ends with the if statement, before the mapping is freed.
  int rc = 1;
  if (auto r = sim::Responder::make(opt, m)) rc = serve(opt, *r);
  modbus_mapping_free(m);
  return rc;
}

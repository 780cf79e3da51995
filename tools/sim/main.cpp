// quorvex-sim: a Modbus slave on loopback TCP or a tty, for tests and demos.
#include <cstdio>
#include <cstring>

#include "options.hpp"
#include "registers.hpp"
#include "servers.hpp"
#include "stop.hpp"

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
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
  sim::refresh_live(m, 0.0);
  int rc = opt.mode == sim::Options::Mode::tcp ? sim::serve_tcp(opt, m) : sim::serve_rtu(opt, m);
  modbus_mapping_free(m);
  return rc;
}

#include "request.hpp"

#include <cstdint>
#include <cstdio>

#include "registers.hpp"
#include "stop.hpp"

namespace sim {

namespace {

std::uint16_t be16(const unsigned char *p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

void log_request(const unsigned char *req, int hl, int len, const char *outcome) {
  const int unit = req[hl - 1];
  const int fc = req[hl];
  // Address and count sit at the same place for every function we log; the
  // single writes (5, 6) and the mask write (22) carry a value instead.
  if (len < hl + 5) {
    std::printf("unit %d fc %d%s\n", unit, fc, outcome);
  } else {
    const unsigned addr = be16(req + hl + 1);
    const unsigned count = (fc == 5 || fc == 6 || fc == 22) ? 1u : be16(req + hl + 3);
    std::printf("unit %d fc %d addr %u count %u%s\n", unit, fc, addr, count, outcome);
  }
  std::fflush(stdout);
}

}  // namespace

void make_prompt(modbus_t *ctx) { modbus_set_response_timeout(ctx, 0, 1); }

int answer(modbus_t *ctx, modbus_mapping_t *m, const Options &opt, const unsigned char *req, int len) {
  const int hl = modbus_get_header_length(ctx);
  const int fc = req[hl];
  const bool rtu_broadcast = opt.mode == Options::Mode::rtu && req[hl - 1] == 0;
  if (opt.refuse_fc3 && fc == 3) {
    if (opt.verbose) log_request(req, hl, len, " -> exception 01");
    // modbus_reply_exception would answer a broadcast; nobody may.
    if (rtu_broadcast) return 0;
    return modbus_reply_exception(ctx, req, MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
  }
  refresh_live(m, elapsed());
  if (opt.verbose) log_request(req, hl, len, "");
  return modbus_reply(ctx, req, len, m);
}

}  // namespace sim

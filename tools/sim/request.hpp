// Answers one received request: the --refuse-fc3 switch, the live registers,
// the -v line, then libmodbus's own reply.
#pragma once

#include <modbus.h>

#include "options.hpp"

namespace sim {

// `len` is what modbus_receive returned (> 0). Returns modbus_reply's result.
int answer(modbus_t *ctx, modbus_mapping_t *m, const Options &opt, const unsigned char *req, int len);

// Makes libmodbus's exception replies prompt: it sleeps for the response
// time-out before answering exceptions 01 and 03.
void make_prompt(modbus_t *ctx);

}  // namespace sim

// The ways of serving; each returns the process exit code.
#pragma once

#include "options.hpp"
#include "responder.hpp"

namespace sim {

int serve_tcp(const Options &opt, Responder &r);  // --tcp and --rtutcp
int serve_udp(const Options &opt, Responder &r);
int serve_rtu(const Options &opt, Responder &r);

}  // namespace sim

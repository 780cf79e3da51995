// The ways of serving; each returns the process exit code.
#pragma once

#include <functional>
#include <memory>

#include "channel.hpp"
#include "options.hpp"
#include "responder.hpp"

namespace sim {

int serve_tcp(const Options &opt, Responder &r);  // --tcp, --rtutcp and --asciitcp
int serve_tls(const Options &opt, Responder &r);  // only where built with OpenSSL
int serve_udp(const Options &opt, Responder &r);
int serve_line(const Options &opt, Responder &r);  // --rtu and --ascii

// The channel for an accepted client's descriptor (it takes the descriptor
// over), or nullptr when the client cannot be served (the descriptor closed).
using ChannelMaker = std::function<std::unique_ptr<Channel>(int fd)>;

// The TCP clients of every stream link in one loop; `ready` begins the line
// printed when it listens ("listening on").
int serve_stream(const Options &opt, Responder &r, Framing framing, const char *ready,
                 const ChannelMaker &make_channel);

}  // namespace sim

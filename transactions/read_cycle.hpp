#pragma once

#include <cstdint>

#include "core/master_state.hpp"
#include "links/link.hpp"

namespace qvx {

// One call of the two-call read: 0 after a sending phase, 2 after a
// collecting phase that stored values, 1 when this call stored nothing.
std::uint16_t refresh_read(MasterState &m, std::uint16_t adr, std::uint16_t startreg, std::uint16_t regscnt);

// The sending phase of a two-call read (registers or bits) whose phase is
// `state`: sends `req` and, unless the send took the link with it, makes the
// read collect, its request in `pending`; 0 then. 1, sending nothing, while
// another read's reply is still due on a line that cannot tell replies
// apart. LastReason says which.
std::uint16_t send_read(MasterState &m, const links::Link &link, const links::ReadRequest &req,
                        std::uint16_t &state, PendingRead &pending);

// True when the collecting call asks for the block its sending call sent.
bool same_block(const PendingRead &p, const links::ReadRequest &r);

// The read `p`, still waiting for its reply, is given up. Where replies
// cannot be told apart its reply is first taken off the line and dropped
// (or its limit waited out), so that it cannot come in place of the next
// request's.
void give_up(MasterState &m, const links::Link &link, const PendingRead &p, const Collecting &others);

// The collecting call's request for the read `p` sent.
links::ReadRequest collecting_request(MasterState &m, links::ReadRequest req, const PendingRead &p);

}  // namespace qvx

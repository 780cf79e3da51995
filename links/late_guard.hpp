// A reply that comes after its limit, on frames without ids, would be taken
// for the next request's. So after a reply wait that ended short of its
// whole, well-formed reply, the next request goes out only once that reply
// can no longer come: one more limit after the wait ended, the line quiet
// for 3.5 characters, and whatever came meanwhile thrown away. A reply later
// than twice its limit cannot be told from the next one's.
#pragma once

#include <cstdint>

#include "core/master_state.hpp"
#include "links/transport.hpp"

namespace qvx::links {

// The limit of the reply wait now beginning.
void note_wait(MasterState &m, std::uint64_t limit_ms);
// The wait ended without its whole reply: a late one is to be feared.
void fear_late_reply(MasterState &m);
// Before a request: waits out a feared late reply on `t` (see above), then
// forgets it.
void await_late_reply(const Transport &t, MasterState &m);

}  // namespace qvx::links

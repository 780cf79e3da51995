// Report server id (function code 17): the device's own description of
// itself, its id and run indicator and whatever else it adds.
#pragma once

#include <cstdint>

#include "core/master_state.hpp"

namespace qvx {

// The reply's bytes after its byte count go to `buf`, their number to
// `*len`: 2 read; 1 an exception, no or a malformed reply, or more bytes
// than `bufsize` holds (Refused; `*len` then says how many there are); 0
// nothing sent (no link, no `len`, no `buf` for a `bufsize`, unit 0 on a
// serial framing). `*len` is 0 unless 2 or too small.
std::uint16_t report_server_id(MasterState &m, std::uint8_t adr, std::uint8_t *buf, std::uint16_t bufsize,
                               std::uint16_t *len);

}  // namespace qvx

// Read device identification (function code 43 / 14): every object the
// device offers in a stream, as "key=value" lines in the caller's buffer.
#pragma once

#include <cstdint>

#include "core/master_state.hpp"

namespace qvx {

// 2 with the text (NUL-terminated) in `buf`; 1 when the device answered
// with an exception, not at all or malformed, or the text does not fit
// `bufsize` bytes; 0 when nothing was sent. On 1 and 0 `buf` holds an
// empty text (when bufsize is at least 1). LastReason: Refused also when
// the text does not fit, BadFrame for a stream that does not end.
std::uint16_t read_device_id(MasterState &m, std::uint8_t adr, char *buf, std::uint16_t bufsize);

}  // namespace qvx

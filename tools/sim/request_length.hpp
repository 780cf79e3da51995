// How long a request PDU (function code onwards) is, read from its first
// bytes the way a device must delimit a request on a serial line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

inline constexpr int kNeedMore = 0;        // the bytes so far do not tell yet
inline constexpr int kUnknownLength = -1;  // no rule for this function code

// The whole PDU's length (> 0), kNeedMore or kUnknownLength.
int request_pdu_length(const std::uint8_t *pdu, std::size_t avail);

}  // namespace sim

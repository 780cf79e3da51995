// One request and its reply within one call, for the operations that are
// not the two-call read: coil writes, the device's mask write, read/write in
// one exchange, device identification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "links/link.hpp"

namespace qvx {

struct Exchange {
  std::uint16_t result;  // 0: nothing went out; 1: sent, and `x` tells what came back
  links::Exchanged x;
};

// Sends `pdu` to unit `adr` on the selected link and takes the reply into
// `area`. Nothing goes out when the link is not connected or cannot carry
// the function code. `reply_pdu_size` 0 lets the reply end by the link's
// time-outs; `paced` waits the link's write pause first, as every write does.
Exchange exchange(std::uint8_t adr, std::span<const std::uint8_t> pdu, std::size_t reply_pdu_size, bool paced,
                  std::span<std::uint8_t, links::kReplyArea> area);

// A write that must come back as the exact echo of its first `echo` bytes:
// 2 echoed, 1 anything else once sent, 0 nothing sent.
std::uint16_t echoed_write(std::uint8_t adr, std::span<const std::uint8_t> pdu, std::size_t echo);

}  // namespace qvx

// One request and its reply within one call, for the operations that are
// not the two-call read: coil writes, the device's mask write, read/write in
// one exchange, device identification. Their reasons, exception codes and
// counters come out as the register operations' do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/pdu_judge.hpp"
#include "links/link.hpp"

namespace qvx {

// Whether an operation with function code `fc` may go out on the selected
// link: Refused when `fits` is false (arguments the protocol or the images
// cannot hold), NoLink when nothing is connected, Refused when the link
// cannot carry the function code, else Ok. A refusal is left for LastReason.
Reason may_send(MasterState &m, std::uint8_t fc, bool fits);

// Sends `pdu` to unit `adr` on the selected link and takes the reply into
// `area` (see links::ExchangeRequest); `paced` waits the link's write pause
// first, as every write does.
links::Exchanged exchange(MasterState &m, std::uint8_t adr, std::span<const std::uint8_t> pdu, std::size_t reply_pdu_size,
                          bool paced, std::span<std::uint8_t, links::kReplyArea> area);

// Ends an operation whose exchange brought no reply to judge: 1 when the
// request went out, 0 when nothing did.
std::uint16_t unanswered(MasterState &m, const links::Exchanged &x);

// Ends an operation with its reply judged `j`: counted, 2 when accepted,
// 1 otherwise.
std::uint16_t judged(MasterState &m, const Judgement &j);

// A write that must come back as the exact echo of its first `echo` bytes:
// 2 echoed, 1 anything else once sent, 0 nothing sent.
std::uint16_t echoed_write(MasterState &m, std::uint8_t adr, std::span<const std::uint8_t> pdu, std::size_t echo);

}  // namespace qvx

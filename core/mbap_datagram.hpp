// MBAP frames that arrive whole, one per datagram: the header's fields read
// out of a frame whose length field must account for every byte after it.
// Pure functions over bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/pdu_judge.hpp"

namespace qvx {

struct MbapFrame {
  Verdict verdict;                // Accepted, or BadLength: not one whole MBAP frame
  std::uint16_t tid = 0;          // transaction id
  std::uint16_t protocol = 0;     // protocol id, 0 for Modbus
  std::uint8_t unit = 0;
  std::span<std::uint8_t> pdu{};  // the bytes after the header
};

// Opens `frame`: the header, a function code at least, and a length field
// equal to the bytes that follow it.
MbapFrame open_mbap_frame(std::span<std::uint8_t> frame);

// Writes `tid` into the first two bytes of a built request.
void put_transaction_id(std::span<std::uint8_t> frame, std::uint16_t tid);

}  // namespace qvx

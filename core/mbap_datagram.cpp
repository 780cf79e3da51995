/*
 * Reads the header fields out of a whole MBAP frame and patches the transaction id of a built one,
 * both in the caller's buffer.
 */
#include "core/mbap_datagram.hpp"

#include "core/byte_order.hpp"
#include "core/mbap_frame.hpp"

namespace qvx {
namespace {

std::uint16_t be16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

MbapFrame open_mbap_frame(std::span<std::uint8_t> frame) {
  if (frame.size() <= kMbapHeaderSize) return {Verdict::BadLength};
  // The length counts the unit identifier and the PDU.
  if (be16(&frame[4]) != frame.size() - 6) return {Verdict::BadLength};
  // A nonzero protocol id is still Accepted here and left to the caller; `pdu` is a view into
  // `frame`, not a copy.
  return {Verdict::Accepted, be16(&frame[0]), be16(&frame[2]), frame[6], frame.subspan(kMbapHeaderSize)};
}

void put_transaction_id(std::span<std::uint8_t> frame, std::uint16_t tid) { put_be16(frame.data(), tid); }

}  // namespace qvx

// What the master tells about its operations besides the result numbers: the
// reason of the last one that talked to a link, the device's exception code,
// counters since the last connect, and the frame trace. All of it lives in
// the master state; nothing here allocates.
#pragma once

#include <cstdint>
#include <span>

namespace qvx {

// The numbers are part of the public ABI: never renumber, add only at the end.
enum class Reason : std::uint8_t {
  Ok = 0,
  NoLink = 1,      // nothing connected, or the link was closed earlier
  SendFailed = 2,  // the request did not all go out
  Timeout = 3,     // no complete reply within the limit
  Closed = 4,      // the peer closed or reset the connection during the call
  BadFrame = 5,    // bad CRC, length, byte count, echo, unit or structure
  Exception = 6,   // the device answered with an exception reply
  Refused = 7,     // the arguments were refused before anything was sent
  NotFound = 8,    // a connect found no such port, device or listener (UDP: the poll, when refused)
  Tls = 9,         // the TLS handshake, a certificate check or the secure channel failed
};

struct Counters {
  std::uint32_t requests = 0;    // request frames (USB: reports) sent
  std::uint32_t replies = 0;     // normal replies accepted
  std::uint32_t timeouts = 0;    // waits that ended with no complete reply
  std::uint32_t bad_frames = 0;  // replies refused as malformed or foreign
  std::uint32_t exceptions = 0;  // exception replies
  std::uint32_t stale = 0;       // replies to earlier requests, dropped
};

// dir 0: sent, 1: received. The bytes are valid only during the call.
using TraceFn = void (*)(void *user, std::uint8_t dir, const std::uint8_t *bytes, std::uint16_t count);

struct MasterState;

// The outcome of the operation now ending: LastReason and LastException.
void finish(MasterState &m, Reason r, std::uint8_t exception = 0);
// Counts one reply's outcome: Ok as an accepted reply, Timeout, BadFrame and
// Exception under their own counters; other reasons count nothing.
void tally(MasterState &m, Reason r);
void reset_counters(MasterState &m);

// A request frame that went out: counted and traced.
void frame_sent(MasterState &m, std::span<const std::uint8_t> bytes);
// Bytes that came in as one frame or piece: traced (nothing for none).
void frame_received(MasterState &m, std::span<const std::uint8_t> bytes);
// A reply to an earlier request that was taken in and dropped.
void stale_dropped(MasterState &m, std::span<const std::uint8_t> bytes);

}  // namespace qvx

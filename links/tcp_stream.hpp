// The TCP stream transport: exact-count transfers on the connected socket.
// A failure closes the connection; a receive that runs out of time keeps it.
// One receive takes in all the connection has brought, up to a fixed
// buffer: a reply's header and body, and the start of whatever follows,
// which the next receive hands on first.
#pragma once

#include <cstdint>

#include "core/master_state.hpp"
#include "links/transport.hpp"
#include "platform/platform.hpp"

namespace qvx::links {

inline constexpr std::uint32_t kSocketWaitMs = platform::kRecvWaitMs;

// How long a reply may take on a socket, TCP or UDP: two seconds, or the
// reply time-out the caller set.
std::uint64_t socket_reply_limit_ms(const MasterState &m, std::size_t expected);
// The wait for a reply on a socket, from now or, for a call WaitAny named,
// from `sent_ms` and without waiting (see Transport::begin_wait).
ReplyWait socket_reply_wait(const MasterState &m, std::uint64_t sent_ms);
// The socket to wait on, for WaitAny.
std::int64_t socket_handle(const MasterState &m, bool *socket);

// Throws away what is queued on the socket, without a wait. A closed or
// failed connection is left for the receive to find. Bounded, so that a
// peer that keeps sending still gets its request.
void discard_queued(platform::SockHandle s);

// 0 when all bytes went out; -1 on failure, after which the socket is closed
// and ConnectSocket holds none. Each wait for room is at most two seconds.
int SendNBytes(MasterState &m, platform::SockHandle nSocket, const std::uint8_t *pBuffer, int iMessageLength);

// How long a receive may wait.
struct RecvLimits {
  // Without a deadline every wait is at most two seconds, however long the
  // receive takes in all; with one (platform::now_ms's clock) the whole
  // receive ends by then.
  std::uint64_t deadline_ms = 0;
  // The wait a receive starts with when its deadline is still whole: the
  // limit kept set on the socket, so the usual receive is one call.
  std::uint32_t whole_ms = kSocketWaitMs;
  // The deadline was set a moment ago, `whole_ms` from then: the first wait
  // takes it whole without a look at the clock.
  bool fresh = false;
  // Take what has come, with one look at the socket, and wait for nothing.
  bool now_only = false;
};

// 0 when exactly iStillToReceive bytes arrived; -1 on a time-out (socket kept)
// or an error or end of stream (socket closed, ConnectSocket none).
// `received` takes the count that came. Bytes that came beyond the count
// wait for the next receive on the same connection.
int ReceiveNBytes(MasterState &m, platform::SockHandle nSocket, std::uint8_t *pBuffer, int iStillToReceive,
                  const RecvLimits &limits = {}, int *received = nullptr);

// For WaitAny: what the connection has brought, taken into the inbox
// without a wait; a connection found closed or broken is noted.
void take_in_stream(MasterState &m);

}  // namespace qvx::links

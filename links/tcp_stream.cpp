#include "links/tcp_stream.hpp"

#include "core/master_state.hpp"
#include "links/inbox.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

// What the held connection has brought and no receive has taken yet.
struct Stream {
  Inbox inbox;
  platform::SockHandle socket = platform::kNoSocket;  // whose bytes they are
};
constinit Stream held{};

int socket_failed(platform::SockHandle s) {
  master.LastError = platform::sock_last_error();
  platform::sock_release(s);
  master.ConnectSocket = platform::kNoSocket;
  ForgetReceived();
  return -1;
}

// How long the next receive may wait: 0 when the deadline has passed.
std::uint32_t wait_for(const RecvLimits &l) {
  if (l.deadline_ms == 0) return kSocketWaitMs;
  const std::uint64_t now = platform::now_ms();
  if (now >= l.deadline_ms) return 0;
  const auto left = static_cast<std::uint32_t>(l.deadline_ms - now);
  // A wait that began a moment ago, within the clock's tick, keeps the limit
  // already set on the socket rather than set a new one a millisecond short.
  return left + 1 >= l.whole_ms ? l.whole_ms : left;
}

QVX_HOT std::uint32_t reply_limit_ms() {
  return master.ReplyTimeoutMs != 0 ? master.ReplyTimeoutMs : kSocketWaitMs;
}

QVX_HOT bool tcp_ready() { return master.ConnectSocket != platform::kNoSocket; }

QVX_HOT Reason tcp_send(std::span<const std::uint8_t> frame) {
  return SendNBytes(master.ConnectSocket, frame.data(), static_cast<int>(frame.size())) == 0 ? Reason::Ok
                                                                                             : Reason::SendFailed;
}

QVX_HOT ReplyWait tcp_begin_wait(std::size_t) { return socket_reply_wait(); }

QVX_HOT Received tcp_receive(std::span<std::uint8_t> buf, ReplyWait &w, bool) {
  int got = 0;
  const int r = ReceiveNBytes(master.ConnectSocket, buf.data(), static_cast<int>(buf.size()),
                              {w.deadline_ms, reply_limit_ms(), !w.begun}, &got);
  w.begun = true;
  const Rx end = r == 0 ? Rx::Ok : master.ConnectSocket == platform::kNoSocket ? Rx::Broken : Rx::Timeout;
  return {static_cast<std::size_t>(got), end};
}

// For frames that carry nothing to tell a late reply by (RTU): what was
// taken in ahead of this request goes too.
void tcp_discard() {
  held.inbox.clear();
  discard_queued(master.ConnectSocket);
}

void tcp_drop() {
  release_socket();
  ForgetReceived();
}

}  // namespace

QVX_HOT ReplyWait socket_reply_wait() { return {platform::now_ms() + reply_limit_ms()}; }

void discard_queued(platform::SockHandle s) {
  constexpr int kMaxReads = 16;
  std::uint8_t junk[512];
  for (int i = 0; i < kMaxReads && platform::sock_wait(s, false, 0) == platform::Wait::Ready; ++i)
    if (platform::sock_recv(s, junk, sizeof junk) <= 0) return;
}

QVX_HOT int SendNBytes(platform::SockHandle nSocket, const std::uint8_t *pBuffer, int iMessageLength) {
  while (iMessageLength > 0) {
    // A request nearly always finds room in the send queue: try without a
    // wait, and wait only for a queue that is full.
    int sent = platform::sock_send_now(nSocket, pBuffer, iMessageLength);
    if (sent == platform::kNotReady) {
      if (platform::sock_wait(nSocket, true, kSocketWaitMs) != platform::Wait::Ready)
        return socket_failed(nSocket);
      sent = platform::sock_send(nSocket, pBuffer, iMessageLength);
    }
    if (sent < 0) return socket_failed(nSocket);
    iMessageLength -= sent;
    pBuffer += sent;
  }
  return 0;
}

QVX_HOT int ReceiveNBytes(platform::SockHandle nSocket, std::uint8_t *pBuffer, int iStillToReceive,
                          const RecvLimits &limits, int *received) {
  if (received) *received = 0;
  if (iStillToReceive <= 0) return 0;
  if (held.socket != nSocket) {
    held.inbox.clear();
    held.socket = nSocket;
  }
  const std::span<std::uint8_t> want(pBuffer, static_cast<std::size_t>(iStillToReceive));
  std::size_t got = held.inbox.take(want);
  bool first = limits.fresh;
  while (got < want.size()) {
    if (received) *received = static_cast<int>(got);
    const std::uint32_t ms = first ? limits.whole_ms : wait_for(limits);
    first = false;
    // Past the deadline nothing more is taken, even bytes that are there:
    // a peer that floods the connection cannot stretch the receive.
    if (ms == 0) return -1;
    const std::span<std::uint8_t> room = held.inbox.room();
    const int r = platform::sock_recv_within(nSocket, room.data(), static_cast<int>(room.size()), ms);
    if (r == platform::kInterrupted) continue;  // waits on for what is left
    if (r == platform::kNotReady) return -1;    // the connection stays
    if (r <= 0) return socket_failed(nSocket);  // error, or the peer closed
    held.inbox.filled(static_cast<std::size_t>(r));
    got += held.inbox.take(want.subspan(got));
  }
  if (received) *received = static_cast<int>(got);
  return 0;
}

void ForgetReceived() {
  held.inbox.clear();
  held.socket = platform::kNoSocket;
}

// A write looks for its acknowledgement 100 ms after the request went out.
constinit const Transport tcp_stream{tcp_ready,   tcp_send, tcp_begin_wait, tcp_receive,
                                     tcp_discard, tcp_drop, 100,            Bounds::Stream};

}  // namespace qvx::links

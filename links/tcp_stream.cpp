#include "links/tcp_stream.hpp"

#include "core/master_state.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

int socket_failed(MasterState &m, platform::SockHandle s) {
  m.LastError = platform::sock_last_error();
  platform::sock_release(s);
  if (m.ConnectSocket == s) m.ConnectSocket = platform::kNoSocket;
  m.Sock.inbox.clear();
  m.Sock.owner = platform::kNoSocket;
  m.Sock.limit = {};
  m.Sock.failed = false;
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

QVX_HOT std::uint32_t reply_limit_ms(const MasterState &m) {
  return m.ReplyTimeoutMs != 0 ? m.ReplyTimeoutMs : kSocketWaitMs;
}

QVX_HOT bool tcp_ready(const MasterState &m) { return m.ConnectSocket != platform::kNoSocket; }

QVX_HOT Reason tcp_send(MasterState &m, std::span<const std::uint8_t> frame) {
  return SendNBytes(m, m.ConnectSocket, frame.data(), static_cast<int>(frame.size())) == 0 ? Reason::Ok
                                                                                           : Reason::SendFailed;
}

QVX_HOT ReplyWait tcp_begin_wait(MasterState &m, std::size_t, std::uint64_t sent_ms) {
  return socket_reply_wait(m, sent_ms);
}

QVX_HOT Received tcp_receive(MasterState &m, std::span<std::uint8_t> buf, ReplyWait &w, bool) {
  int got = 0;
  const int r = ReceiveNBytes(m, m.ConnectSocket, buf.data(), static_cast<int>(buf.size()),
                              {w.deadline_ms, reply_limit_ms(m), !w.begun, w.now_only}, &got);
  w.begun = true;
  const Rx end = r == 0 ? Rx::Ok : m.ConnectSocket == platform::kNoSocket ? Rx::Broken : Rx::Timeout;
  return {static_cast<std::size_t>(got), end};
}

// For frames that carry nothing to tell a late reply by (RTU): what was
// taken in ahead of this request goes too.
void tcp_discard(MasterState &m) {
  m.Sock.inbox.clear();
  discard_queued(m.ConnectSocket);
}

void tcp_drop(MasterState &m) { release_socket(m); }

std::span<const std::uint8_t> tcp_in_hand(const MasterState &m) {
  return m.Sock.owner == m.ConnectSocket ? m.Sock.inbox.held() : std::span<const std::uint8_t>{};
}

}  // namespace

QVX_HOT std::uint64_t socket_reply_limit_ms(const MasterState &m, std::size_t) { return reply_limit_ms(m); }

QVX_HOT ReplyWait socket_reply_wait(const MasterState &m, std::uint64_t sent_ms) {
  if (sent_ms != 0) return {sent_ms + reply_limit_ms(m), 0, false, true};
  return {platform::now_ms() + reply_limit_ms(m)};
}

std::int64_t socket_handle(const MasterState &m, bool *socket) {
  *socket = true;
  return platform::socket_number(m.ConnectSocket);
}

void discard_queued(platform::SockHandle s) {
  constexpr int kMaxReads = 16;
  std::uint8_t junk[512];
  for (int i = 0; i < kMaxReads && platform::sock_wait(s, false, 0) == platform::Wait::Ready; ++i)
    if (platform::sock_recv(s, junk, sizeof junk) <= 0) return;
}

QVX_HOT int SendNBytes(MasterState &m, platform::SockHandle nSocket, const std::uint8_t *pBuffer,
                       int iMessageLength) {
  while (iMessageLength > 0) {
    // A request nearly always finds room in the send queue: try without a
    // wait, and wait only for a queue that is full.
    int sent = platform::sock_send_now(nSocket, pBuffer, iMessageLength);
    if (sent == platform::kNotReady) {
      if (platform::sock_wait(nSocket, true, kSocketWaitMs) != platform::Wait::Ready)
        return socket_failed(m, nSocket);
      sent = platform::sock_send(nSocket, pBuffer, iMessageLength);
    }
    if (sent < 0) return socket_failed(m, nSocket);
    iMessageLength -= sent;
    pBuffer += sent;
  }
  return 0;
}

QVX_HOT int ReceiveNBytes(MasterState &m, platform::SockHandle nSocket, std::uint8_t *pBuffer, int iStillToReceive,
                          const RecvLimits &limits, int *received) {
  if (received) *received = 0;
  if (iStillToReceive <= 0) return 0;
  Inbox &inbox = m.Sock.inbox;
  if (m.Sock.owner != nSocket) {
    inbox.clear();
    m.Sock.owner = nSocket;
  }
  const std::span<std::uint8_t> want(pBuffer, static_cast<std::size_t>(iStillToReceive));
  std::size_t got = inbox.take(want);
  bool first = limits.fresh;
  bool looked = false;
  while (got < want.size()) {
    if (received) *received = static_cast<int>(got);
    std::uint32_t ms = 0;
    if (limits.now_only) {
      if (looked) return -1;  // the one look is taken: the connection stays
      looked = true;
    } else {
      ms = first ? limits.whole_ms : wait_for(limits);
      first = false;
      // Past the deadline nothing more is taken, even bytes that are there:
      // a peer that floods the connection cannot stretch the receive.
      if (ms == 0) return -1;
    }
    const std::span<std::uint8_t> room = inbox.room();
    const int r = platform::sock_recv_within(nSocket, room.data(), static_cast<int>(room.size()), ms, m.Sock.limit);
    if (r == platform::kInterrupted) continue;  // waits on for what is left
    if (r == platform::kNotReady) return -1;    // the connection stays
    if (r <= 0) return socket_failed(m, nSocket);  // error, or the peer closed
    inbox.filled(static_cast<std::size_t>(r));
    got += inbox.take(want.subspan(got));
  }
  if (received) *received = static_cast<int>(got);
  return 0;
}

void take_in_stream(MasterState &m) {
  const platform::SockHandle s = m.ConnectSocket;
  if (s == platform::kNoSocket || m.Sock.failed) return;
  Inbox &in = m.Sock.inbox;
  if (m.Sock.owner != s) {
    in.clear();
    m.Sock.owner = s;
  }
  if (in.tail == Inbox::kSize && in.head != 0) in.compact();
  if (in.tail == Inbox::kSize) return;  // full: its collecting call takes it first
  const int r = platform::sock_recv_within(s, in.bytes + in.tail, static_cast<int>(Inbox::kSize - in.tail), 0,
                                           m.Sock.limit);
  if (r > 0) {
    in.tail += static_cast<std::size_t>(r);
  } else if (r == 0 || r == -1) {
    // Closed or broken: the collecting call's own receive finds it so (a
    // closed stream stays closed, and a reset one reads as closed after).
    m.Sock.failed = true;
  }
}

// A write looks for its acknowledgement 100 ms after the request went out.
constinit const Transport tcp_stream{tcp_ready,     tcp_send,    socket_reply_limit_ms, tcp_begin_wait,
                                     tcp_receive,   tcp_discard, tcp_drop,              socket_handle,
                                     take_in_stream, tcp_in_hand, 100,                  Bounds::Stream};

}  // namespace qvx::links

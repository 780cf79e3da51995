// The UDP transport: one datagram out per request, one datagram in per
// receive, on the connected socket. Datagrams keep their own boundaries, so
// nothing here ever loses the framing or closes the link: a lost datagram
// is only a wait that runs out. Waits are the TCP link's: two seconds for a
// reply, or the reply time-out the caller set.
#include <algorithm>

#include "core/master_state.hpp"
#include "links/tcp_stream.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

bool udp_ready(const MasterState &m) { return m.ConnectSocket != platform::kNoSocket; }

Reason udp_send(MasterState &m, std::span<const std::uint8_t> frame) {
  if (!udp_ready(m)) return Reason::NoLink;
  if (platform::dgram_send(m.ConnectSocket, frame.data(), static_cast<int>(frame.size())) >= 0)
    return Reason::Ok;
  m.LastError = platform::sock_last_error();
  return Reason::SendFailed;
}

ReplyWait udp_begin_wait(MasterState &m, std::size_t, std::uint64_t sent_ms) { return socket_reply_wait(m, sent_ms); }

// The datagram WaitAny took in, if any; the inbox holds one at most.
bool has_datagram(const MasterState &m) { return m.Sock.owner == m.ConnectSocket && !m.Sock.inbox.empty(); }

// One datagram into `buf`, cut to its size when longer.
Received udp_receive(MasterState &m, std::span<std::uint8_t> buf, ReplyWait &w, bool) {
  if (!udp_ready(m)) return {0, Rx::NoLink};
  if (m.Sock.failed) {  // the refusal WaitAny's look met
    m.Sock.failed = false;
    return {0, Rx::Refused};
  }
  if (has_datagram(m)) {
    const std::size_t n = std::min(buf.size(), m.Sock.inbox.tail - m.Sock.inbox.head);
    copy_short(buf.data(), m.Sock.inbox.bytes + m.Sock.inbox.head, n);
    m.Sock.inbox.clear();
    return {n, Rx::Ok};
  }
  bool looked = false;
  for (;;) {
    const std::uint64_t now = platform::now_ms();
    std::uint32_t left = 0;
    if (w.now_only) {
      if (looked) return {0, Rx::Timeout};
      looked = true;
    } else {
      if (now >= w.deadline_ms) return {0, Rx::Timeout};
      left = static_cast<std::uint32_t>(w.deadline_ms - now);
    }
    const platform::Wait ready = platform::sock_wait(m.ConnectSocket, false, left);
    if (ready == platform::Wait::Timeout) return {0, Rx::Timeout};
    const int r = ready == platform::Wait::Ready
                      ? platform::dgram_recv(m.ConnectSocket, buf.data(), static_cast<int>(buf.size()))
                      : -1;
    if (r >= 0) return {static_cast<std::size_t>(r), Rx::Ok};
    // The datagram that woke the wait was dropped (a bad checksum): wait on.
    if (r == platform::kNotReady) continue;
    // The peer's host refused an earlier datagram: nothing listens on its port.
    m.LastError = platform::sock_last_error();
    return {0, Rx::Refused};
  }
}

void udp_discard(MasterState &m) {
  m.Sock.inbox.clear();
  discard_queued(m.ConnectSocket);
}

void udp_drop(MasterState &) {}  // a datagram link has no stream to lose

// One datagram, whole, into the empty inbox; a refusal the system reports is
// left for the collecting call's own receive.
void udp_take_in(MasterState &m) {
  const platform::SockHandle s = m.ConnectSocket;
  if (s == platform::kNoSocket || has_datagram(m) || m.Sock.failed) return;
  m.Sock.inbox.clear();
  m.Sock.owner = s;
  const int r = platform::dgram_recv(s, m.Sock.inbox.bytes, static_cast<int>(Inbox::kSize));
  if (r > 0) m.Sock.inbox.tail = static_cast<std::size_t>(r);
  if (r == -1) {
    m.LastError = platform::sock_last_error();
    m.Sock.failed = true;
  }
}

std::span<const std::uint8_t> udp_in_hand(const MasterState &m) {
  return has_datagram(m) ? m.Sock.inbox.held() : std::span<const std::uint8_t>{};
}

}  // namespace

// A write looks for its acknowledgement 100 ms after the request went out,
// as on the TCP link.
constinit const Transport udp_datagrams{udp_ready,   udp_send,    socket_reply_limit_ms, udp_begin_wait,
                                        udp_receive, udp_discard, udp_drop,              socket_handle,
                                        udp_take_in, udp_in_hand, 100,                   Bounds::Message};

}  // namespace qvx::links

// The UDP transport: one datagram out per request, one datagram in per
// receive, on the connected socket. Datagrams keep their own boundaries, so
// nothing here ever loses the framing or closes the link: a lost datagram
// is only a wait that runs out. Waits are the TCP link's: two seconds for a
// reply, or the reply time-out the caller set.
#include "core/master_state.hpp"
#include "links/tcp_stream.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

bool udp_ready() { return master.ConnectSocket != platform::kNoSocket; }

Reason udp_send(std::span<const std::uint8_t> frame) {
  if (!udp_ready()) return Reason::NoLink;
  if (platform::dgram_send(master.ConnectSocket, frame.data(), static_cast<int>(frame.size())) >= 0)
    return Reason::Ok;
  master.LastError = platform::sock_last_error();
  return Reason::SendFailed;
}

ReplyWait udp_begin_wait(std::size_t) { return socket_reply_wait(); }

// One datagram into `buf`, cut to its size when longer.
Received udp_receive(std::span<std::uint8_t> buf, ReplyWait &w, bool) {
  if (!udp_ready()) return {0, Rx::NoLink};
  for (;;) {
    const std::uint64_t now = platform::now_ms();
    if (now >= w.deadline_ms) return {0, Rx::Timeout};
    const auto left = static_cast<std::uint32_t>(w.deadline_ms - now);
    const platform::Wait ready = platform::sock_wait(master.ConnectSocket, false, left);
    if (ready == platform::Wait::Timeout) return {0, Rx::Timeout};
    const int r = ready == platform::Wait::Ready
                      ? platform::dgram_recv(master.ConnectSocket, buf.data(), static_cast<int>(buf.size()))
                      : -1;
    if (r >= 0) return {static_cast<std::size_t>(r), Rx::Ok};
    // The datagram that woke the wait was dropped (a bad checksum): wait on.
    if (r == platform::kNotReady) continue;
    // The peer's host refused an earlier datagram: nothing listens on its port.
    master.LastError = platform::sock_last_error();
    return {0, Rx::Refused};
  }
}

void udp_discard() { discard_queued(master.ConnectSocket); }

void udp_drop() {}  // a datagram link has no stream to lose

}  // namespace

// A write looks for its acknowledgement 100 ms after the request went out,
// as on the TCP link.
constinit const Transport udp_datagrams{udp_ready,   udp_send, udp_begin_wait, udp_receive,
                                        udp_discard, udp_drop, 100,            Bounds::Message};

}  // namespace qvx::links

// The TCP stream for frames that carry nothing to tell a reply from a late
// one (RTU): before each request goes out, whatever is already queued on the
// socket (a reply that came after its time-out, the rest of a broken frame)
// is discarded, as a serial line's input is, so it cannot pass for the reply
// to this request. Everything else is the TCP stream's.
#include "core/master_state.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

// Enough for any backlog a device leaves; a peer that keeps sending faster
// than this is read away still gets its request.
constexpr int kMaxDiscards = 16;

// False when the peer closed or the socket failed: the link is closed.
bool discard_queued() {
  std::uint8_t junk[512];
  for (int i = 0; i < kMaxDiscards; ++i) {
    if (platform::sock_wait(master.ConnectSocket, false, 0) != platform::Wait::Ready) return true;
    if (platform::sock_recv(master.ConnectSocket, junk, sizeof junk) > 0) continue;
    master.LastError = platform::sock_last_error();
    release_socket();
    return false;
  }
  return true;
}

bool flushed_ready() { return tcp_stream.ready(); }

bool flushed_send(std::span<const std::uint8_t> frame) { return discard_queued() && tcp_stream.send(frame); }

Received flushed_receive(std::span<std::uint8_t> buf, std::uint32_t first_wait_ms, bool expect_ready) {
  return tcp_stream.receive(buf, first_wait_ms, expect_ready);
}

void flushed_drop() { tcp_stream.drop(); }

}  // namespace

// A write looks for its acknowledgement 100 ms after the request went out,
// as on the TCP link.
constinit const Transport tcp_stream_flushed{flushed_ready, flushed_send, flushed_receive, flushed_drop, 100};

}  // namespace qvx::links

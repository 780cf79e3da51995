// The TCP stream for frames that carry nothing to tell a reply from a late
// one (RTU): before each request goes out, whatever is already queued on the
// socket (a reply that came after its time-out, the rest of a broken frame)
// is discarded, as a serial line's input is, so it cannot pass for the reply
// to this request. A receive ends within its wait in all, however the bytes
// are spaced: a reply that trickles in cannot stretch a call past its limit.
// Connecting, sending and closing are the TCP stream's.
#include "core/master_state.hpp"
#include "links/tcp_stream.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

// Enough for any backlog a device leaves; a peer that keeps sending faster
// than this is read away still gets its request.
constexpr int kMaxDiscards = 16;

// The link is closed: an error, or the peer went away.
Received broken(std::size_t got) {
  master.LastError = platform::sock_last_error();
  release_socket();
  return {got, Rx::Broken};
}

// False when the peer closed or the socket failed: the link is closed.
bool discard_queued() {
  std::uint8_t junk[512];
  for (int i = 0; i < kMaxDiscards; ++i) {
    if (platform::sock_wait(master.ConnectSocket, false, 0) != platform::Wait::Ready) return true;
    if (platform::sock_recv(master.ConnectSocket, junk, sizeof junk) > 0) continue;
    broken(0);
    return false;
  }
  return true;
}

bool flushed_ready() { return tcp_stream.ready(); }

bool flushed_send(std::span<const std::uint8_t> frame) { return discard_queued() && tcp_stream.send(frame); }

Received flushed_receive(std::span<std::uint8_t> buf, std::uint32_t wait_ms, bool expect_ready) {
  const platform::SockHandle s = master.ConnectSocket;
  const std::uint32_t limit = wait_ms == kOwnWait ? kSocketWaitMs : wait_ms;
  const std::uint64_t deadline = platform::now_ms() + limit;
  std::size_t got = 0;
  while (got < buf.size()) {
    const int want = static_cast<int>(buf.size() - got);
    int r = expect_ready ? platform::sock_recv_now(s, buf.data() + got, want) : platform::kNotReady;
    if (r == platform::kNotReady) {
      const std::uint64_t now = platform::now_ms();
      if (now >= deadline) return {got, Rx::Timeout};
      const platform::Wait w = platform::sock_wait(s, false, static_cast<std::uint32_t>(deadline - now));
      if (w == platform::Wait::Timeout) return {got, Rx::Timeout};  // the connection stays
      if (w == platform::Wait::Error) return broken(got);
      r = platform::sock_recv(s, buf.data() + got, want);
    }
    if (r <= 0) return broken(got);  // an error, or the peer closed
    got += static_cast<std::size_t>(r);
  }
  return {got, Rx::Ok};
}

void flushed_drop() { tcp_stream.drop(); }

}  // namespace

// A write looks for its acknowledgement 100 ms after the request went out,
// as on the TCP link.
constinit const Transport tcp_stream_flushed{flushed_ready, flushed_send, flushed_receive, flushed_drop, 100};

}  // namespace qvx::links

// The UDP transport: one datagram out per request, one datagram in per
// receive, on the connected socket. Datagrams keep their own boundaries, so
// nothing here ever loses the framing or closes the link: a lost datagram
// is only a wait that runs out, and an error (the peer's port refused an
// earlier datagram) ends the receive the same way.
#include "core/master_state.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

constexpr std::uint32_t kDatagramWaitMs = 2000;

bool udp_ready() { return master.ConnectSocket != platform::kNoSocket; }

bool udp_send(std::span<const std::uint8_t> frame) {
  if (platform::dgram_send(master.ConnectSocket, frame.data(), static_cast<int>(frame.size())) >= 0) return true;
  master.LastError = platform::sock_last_error();
  return false;
}

// One datagram into `buf`, cut to its size when longer.
Received udp_receive(std::span<std::uint8_t> buf, std::uint32_t first_wait_ms, bool) {
  const std::uint32_t wait_ms = first_wait_ms == kOwnWait ? kDatagramWaitMs : first_wait_ms;
  const std::uint64_t start = platform::now_ms();
  std::uint32_t left = wait_ms;
  for (;;) {
    const platform::Wait w = platform::sock_wait(master.ConnectSocket, false, left);
    if (w == platform::Wait::Timeout) return {0, Rx::Timeout};
    const int r = w == platform::Wait::Ready
                      ? platform::dgram_recv(master.ConnectSocket, buf.data(), static_cast<int>(buf.size()))
                      : -1;
    if (r >= 0) return {static_cast<std::size_t>(r), Rx::Ok};
    if (r != platform::kNotReady) {
      master.LastError = platform::sock_last_error();
      return {0, Rx::Timeout};
    }
    // The datagram that woke the wait was dropped (a bad checksum): wait on.
    const std::uint64_t spent = platform::now_ms() - start;
    if (spent >= wait_ms) return {0, Rx::Timeout};
    left = static_cast<std::uint32_t>(wait_ms - spent);
  }
}

void udp_drop() {}  // a datagram link has no stream to lose

}  // namespace

// A write looks for its acknowledgement 100 ms after the request went out,
// as on the TCP link.
constinit const Transport udp_datagrams{udp_ready, udp_send, udp_receive, udp_drop, 100};

}  // namespace qvx::links

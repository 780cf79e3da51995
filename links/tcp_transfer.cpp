#include "links/tcp_transfer.hpp"

#include <cstring>

#include "core/envelope.hpp"
#include "core/master_state.hpp"
#include "links/tcp_frame.hpp"

namespace qvx::links {
namespace {

// The reply of a read still being collected that a write met first. The read
// takes it on its next collecting call instead of waiting for a reply that
// has already gone by.
struct HeldReadReply {
  std::uint8_t bytes[kReplyArea];
  std::size_t len = 0;
};
constinit HeldReadReply held{};

bool is_read_fc(std::uint8_t fc) { return fc == 3 || fc == 4; }

int socket_failed(platform::SockHandle s) {
  master.LastError = platform::sock_last_error();
  platform::sock_release(s);
  master.ConnectSocket = platform::kNoSocket;
  held.len = 0;
  return -1;
}

void drop_connection() {
  held.len = 0;
  release_socket();
}

// ReceiveNBytes whose first wait is bounded by `first_wait_ms`; every later
// wait, once bytes of the frame have come, gets the full two seconds. With
// `expect_ready` (the rest of a frame whose header has come) each piece is
// first taken without a wait, which spares a wait call when it is there, as
// it nearly always is.
int receive_exact(platform::SockHandle s, std::uint8_t *buf, int n, std::uint32_t first_wait_ms,
                  int *received, bool expect_ready = false) {
  int got = 0;
  if (received) *received = 0;
  while (n > 0) {
    int r = expect_ready ? platform::sock_recv_now(s, buf, n) : platform::kNotReady;
    if (r == platform::kNotReady) {
      const platform::Wait w = platform::sock_wait(s, false, got == 0 ? first_wait_ms : kSocketWaitMs);
      if (w == platform::Wait::Timeout) return -1;  // the connection stays
      if (w == platform::Wait::Error) return socket_failed(s);
      r = platform::sock_recv(s, buf, n);
    }
    if (r <= 0) return socket_failed(s);  // error, or the peer closed
    n -= r;
    buf += r;
    got += r;
    if (received) *received = got;
  }
  return 0;
}

}  // namespace

int SendNBytes(platform::SockHandle nSocket, const std::uint8_t *pBuffer, int iMessageLength) {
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

int ReceiveNBytes(platform::SockHandle nSocket, std::uint8_t *pBuffer, int iStillToReceive) {
  return receive_exact(nSocket, pBuffer, iStillToReceive, kSocketWaitMs, nullptr);
}

void forget_held_reply() { held.len = 0; }

Rx receive_reply(std::uint8_t fc, std::span<std::uint8_t> area, std::size_t *len) {
  if (held.len != 0 && is_read_fc(fc)) {
    const std::size_t n = held.len;
    held.len = 0;
    if (n <= area.size() && answers(std::span<const std::uint8_t>(held.bytes, n), kTcpFcOffset, fc)) {
      std::memcpy(area.data(), held.bytes, n);
      *len = n;
      return Rx::Ok;
    }
  }
  std::uint64_t stale_deadline = 0;
  for (;;) {
    // After a stale reply the wait for the next one only gets what is left
    // of the two seconds, so a trickle of stale replies cannot stretch it.
    std::uint32_t wait_ms = kSocketWaitMs;
    if (stale_deadline != 0) {
      const std::uint64_t now = platform::now_ms();
      if (now >= stale_deadline) return Rx::Timeout;
      wait_ms = static_cast<std::uint32_t>(stale_deadline - now);
    }
    // Only the wait for the start of a reply is bound by the stale limit;
    // once its first bytes have come, the rest gets the full wait.
    int got = 0;
    if (receive_exact(master.ConnectSocket, area.data(), static_cast<int>(kTcpHeaderSize), wait_ms, &got) != 0) {
      if (master.ConnectSocket == platform::kNoSocket) return Rx::Broken;
      if (got == 0) return Rx::Timeout;
      drop_connection();  // half a header: the stream cannot be realigned
      return Rx::Broken;
    }
    const int rest = mbap_remaining(area.first(kTcpHeaderSize), area.size());
    if (rest < 0) {
      drop_connection();
      return Rx::Broken;
    }
    if (receive_exact(master.ConnectSocket, area.data() + kTcpHeaderSize, rest, kSocketWaitMs, nullptr, true) != 0) {
      drop_connection();  // the body of a frame went missing
      return Rx::Broken;
    }
    const std::size_t total = kTcpHeaderSize + static_cast<std::size_t>(rest);
    if (answers(area.first(total), kTcpFcOffset, fc)) {
      *len = total;
      return Rx::Ok;
    }
    // A reply to an earlier request: one that came after its time-out, or
    // the reply of a read that is still collecting, met by a write. Keep the
    // latter for its read; drop anything else and wait for ours.
    if (!is_read_fc(fc) && master.mbstate == 1 && total <= sizeof held.bytes &&
        is_read_fc(area[kTcpFcOffset] & 0x7Fu)) {
      std::memcpy(held.bytes, area.data(), total);
      held.len = total;
    }
    if (stale_deadline == 0) stale_deadline = platform::now_ms() + kSocketWaitMs;
  }
}

}  // namespace qvx::links

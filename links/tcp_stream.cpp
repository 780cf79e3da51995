#include "links/tcp_stream.hpp"

#include "core/master_state.hpp"
#include "links/transport.hpp"

namespace qvx::links {
namespace {

int socket_failed(platform::SockHandle s) {
  master.LastError = platform::sock_last_error();
  platform::sock_release(s);
  master.ConnectSocket = platform::kNoSocket;
  return -1;
}

std::uint32_t wait_for(const RecvLimits &l) {
  if (l.deadline_ms == 0) return kSocketWaitMs;
  const std::uint64_t now = platform::now_ms();
  return now >= l.deadline_ms ? 0 : static_cast<std::uint32_t>(l.deadline_ms - now);
}

bool tcp_ready() { return master.ConnectSocket != platform::kNoSocket; }

Reason tcp_send(std::span<const std::uint8_t> frame) {
  return SendNBytes(master.ConnectSocket, frame.data(), static_cast<int>(frame.size())) == 0 ? Reason::Ok
                                                                                             : Reason::SendFailed;
}

ReplyWait tcp_begin_wait(std::size_t) { return socket_reply_wait(); }

Received tcp_receive(std::span<std::uint8_t> buf, ReplyWait &w, bool expect_ready) {
  int got = 0;
  const int r = ReceiveNBytes(master.ConnectSocket, buf.data(), static_cast<int>(buf.size()),
                              {w.deadline_ms, expect_ready}, &got);
  const Rx end = r == 0 ? Rx::Ok : master.ConnectSocket == platform::kNoSocket ? Rx::Broken : Rx::Timeout;
  return {static_cast<std::size_t>(got), end};
}

void tcp_discard() { discard_queued(master.ConnectSocket); }

void tcp_drop() { release_socket(); }

}  // namespace

ReplyWait socket_reply_wait() {
  const std::uint32_t limit = master.ReplyTimeoutMs != 0 ? master.ReplyTimeoutMs : kSocketWaitMs;
  return {platform::now_ms() + limit};
}

void discard_queued(platform::SockHandle s) {
  constexpr int kMaxReads = 16;
  std::uint8_t junk[512];
  for (int i = 0; i < kMaxReads && platform::sock_wait(s, false, 0) == platform::Wait::Ready; ++i)
    if (platform::sock_recv(s, junk, sizeof junk) <= 0) return;
}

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

int ReceiveNBytes(platform::SockHandle nSocket, std::uint8_t *pBuffer, int iStillToReceive,
                  const RecvLimits &limits, int *received) {
  int got = 0;
  if (received) *received = 0;
  while (iStillToReceive > 0) {
    const std::uint32_t ms = wait_for(limits);
    // Past the deadline nothing more is taken, even bytes that are there:
    // a peer that floods the connection cannot stretch the receive.
    if (ms == 0 && limits.deadline_ms != 0) return -1;
    int r = limits.expect_ready ? platform::sock_recv_now(nSocket, pBuffer, iStillToReceive) : platform::kNotReady;
    if (r == platform::kNotReady) {
      const platform::Wait w = platform::sock_wait(nSocket, false, ms);
      if (w == platform::Wait::Timeout) return -1;  // the connection stays
      if (w == platform::Wait::Error) return socket_failed(nSocket);
      r = platform::sock_recv(nSocket, pBuffer, iStillToReceive);
    }
    if (r <= 0) return socket_failed(nSocket);  // error, or the peer closed
    iStillToReceive -= r;
    pBuffer += r;
    got += r;
    if (received) *received = got;
  }
  return 0;
}

// A write looks for its acknowledgement 100 ms after the request went out.
constinit const Transport tcp_stream{tcp_ready,   tcp_send, tcp_begin_wait, tcp_receive,
                                     tcp_discard, tcp_drop, 100,            Bounds::Stream};

}  // namespace qvx::links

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

bool tcp_ready() { return master.ConnectSocket != platform::kNoSocket; }

bool tcp_send(std::span<const std::uint8_t> frame) {
  return SendNBytes(master.ConnectSocket, frame.data(), static_cast<int>(frame.size())) == 0;
}

Received tcp_receive(std::span<std::uint8_t> buf, std::uint32_t first_wait_ms, bool expect_ready) {
  int got = 0;
  const int r = ReceiveNBytes(master.ConnectSocket, buf.data(), static_cast<int>(buf.size()),
                              first_wait_ms == kOwnWait ? kSocketWaitMs : first_wait_ms, &got, expect_ready);
  const Rx end = r == 0 ? Rx::Ok : master.ConnectSocket == platform::kNoSocket ? Rx::Broken : Rx::Timeout;
  return {static_cast<std::size_t>(got), end};
}

void tcp_drop() { release_socket(); }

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

int ReceiveNBytes(platform::SockHandle nSocket, std::uint8_t *pBuffer, int iStillToReceive,
                  std::uint32_t first_wait_ms, int *received, bool expect_ready) {
  int got = 0;
  if (received) *received = 0;
  while (iStillToReceive > 0) {
    int r = expect_ready ? platform::sock_recv_now(nSocket, pBuffer, iStillToReceive) : platform::kNotReady;
    if (r == platform::kNotReady) {
      const platform::Wait w = platform::sock_wait(nSocket, false, got == 0 ? first_wait_ms : kSocketWaitMs);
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
constinit const Transport tcp_stream{tcp_ready, tcp_send, tcp_receive, tcp_drop, 100};

}  // namespace qvx::links

#include "links/tcp_transfer.hpp"

#include "core/envelope.hpp"
#include "core/master_state.hpp"
#include "links/tcp_frame.hpp"

namespace qvx::links {
namespace {

int socket_failed(platform::SockHandle s) {
  master.LastError = platform::sock_last_error();
  platform::sock_release(s);
  master.ConnectSocket = platform::kNoSocket;
  return -1;
}

void drop_connection() {
  if (master.ConnectSocket == platform::kNoSocket) return;
  platform::sock_release(master.ConnectSocket);
  master.ConnectSocket = platform::kNoSocket;
}

}  // namespace

int SendNBytes(platform::SockHandle nSocket, const std::uint8_t *pBuffer, int iMessageLength) {
  while (iMessageLength > 0) {
    if (platform::sock_wait(nSocket, true, kSocketWaitMs) != platform::Wait::Ready)
      return socket_failed(nSocket);
    const int sent = platform::sock_send(nSocket, pBuffer, iMessageLength);
    if (sent < 0) return socket_failed(nSocket);
    iMessageLength -= sent;
    pBuffer += sent;
  }
  return 0;
}

int ReceiveNBytes(platform::SockHandle nSocket, std::uint8_t *pBuffer, int iStillToReceive,
                  int *received) {
  int got = 0;
  if (received) *received = 0;
  while (iStillToReceive > 0) {
    const platform::Wait w = platform::sock_wait(nSocket, false, kSocketWaitMs);
    if (w == platform::Wait::Timeout) return -1;  // the connection stays
    if (w == platform::Wait::Error) return socket_failed(nSocket);
    const int n = platform::sock_recv(nSocket, pBuffer, iStillToReceive);
    if (n <= 0) return socket_failed(nSocket);  // error, or the peer closed
    iStillToReceive -= n;
    pBuffer += n;
    got += n;
    if (received) *received = got;
  }
  return 0;
}

Rx receive_reply(std::uint8_t fc, std::span<std::uint8_t> area, std::size_t *len) {
  std::uint64_t stale_deadline = 0;
  for (;;) {
    int got = 0;
    if (ReceiveNBytes(master.ConnectSocket, area.data(), static_cast<int>(kTcpHeaderSize), &got) != 0) {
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
    if (ReceiveNBytes(master.ConnectSocket, area.data() + kTcpHeaderSize, rest) != 0) {
      drop_connection();  // the body of a frame went missing
      return Rx::Broken;
    }
    const std::size_t total = kTcpHeaderSize + static_cast<std::size_t>(rest);
    if (answers(area.first(total), kTcpFcOffset, fc)) {
      *len = total;
      return Rx::Ok;
    }
    // A reply to an earlier request (one that came after its time-out, or
    // the read reply a write met): drop it and wait for ours.
    const std::uint64_t now = platform::now_ms();
    if (stale_deadline == 0) stale_deadline = now + kSocketWaitMs;
    else if (now >= stale_deadline) return Rx::Timeout;
  }
}

}  // namespace qvx::links

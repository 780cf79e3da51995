// The TLS stream transport: MBAP frames inside the session, under the TCP
// stream's rules. A receive takes in all the session has (the reply and
// whatever follows it) into the connection's inbox, and a failure closes the
// connection: a stream that ends is Broken (Closed), a secure channel that
// fails Insecure (Tls). Sends and receives wait as on TCP.
#include "core/master_state.hpp"
#include "links/tcp_stream.hpp"
#include "links/transport.hpp"
#include "platform/tls.hpp"

namespace qvx::links {
namespace {

using platform::TlsEnd;

// The session has ended: why stays for LastTlsError, and the connection goes.
Rx ended(MasterState &m, TlsEnd end) {
  if (*m.Tls.error != '\0') m.TlsError = m.Tls.error;
  if (m.Tls.os_error != 0) m.LastError = m.Tls.os_error;
  release_socket(m);
  return end == TlsEnd::Failed ? Rx::Insecure : Rx::Broken;
}

// One receive into the inbox behind what it holds, then what the session has
// already taken off the socket: a wait on the socket would not wake for
// bytes the session holds. An end found after bytes came is left for the
// next receive (and noted for WaitAny).
QVX_HOT TlsEnd take_more(MasterState &m, platform::TlsWait wait) {
  Inbox &in = m.Sock.inbox;
  if (in.empty()) {
    in.clear();
  } else if (in.head != 0) {
    in.compact();
  }
  if (in.tail == Inbox::kSize) return TlsEnd::Data;  // full: its bytes go first
  platform::TlsRead r = platform::tls_recv(m.Tls, in.bytes + in.tail, Inbox::kSize - in.tail, wait);
  if (r.end != TlsEnd::Data) return r.end;
  in.tail += r.got;
  while (in.tail < Inbox::kSize && platform::tls_buffered(m.Tls)) {
    r = platform::tls_recv(m.Tls, in.bytes + in.tail, Inbox::kSize - in.tail, {});
    if (r.end != TlsEnd::Data) {
      if (r.end != TlsEnd::Timeout) m.Sock.failed = true;
      break;
    }
    in.tail += r.got;
  }
  return TlsEnd::Data;
}

QVX_HOT bool tls_ready(const MasterState &m) { return m.ConnectSocket != platform::kNoSocket; }

QVX_HOT Reason tls_send(MasterState &m, std::span<const std::uint8_t> frame) {
  if (m.ConnectSocket == platform::kNoSocket) return Reason::NoLink;
  const TlsEnd e = platform::tls_send(m.Tls, frame.data(), frame.size(),
                                      {platform::now_ms() + kSocketWaitMs, kSocketWaitMs});
  if (e == TlsEnd::Data) return Reason::Ok;
  ended(m, e);
  return Reason::SendFailed;
}

QVX_HOT ReplyWait tls_begin_wait(MasterState &m, std::size_t, std::uint64_t sent_ms) {
  return socket_reply_wait(m, sent_ms);
}

QVX_HOT Received tls_receive(MasterState &m, std::span<std::uint8_t> buf, ReplyWait &w, bool) {
  w.begun = true;
  if (m.ConnectSocket == platform::kNoSocket) return {0, Rx::NoLink};
  std::size_t got = m.Sock.inbox.take(buf);
  // A call WaitAny named takes what has come, with one look, and waits for nothing.
  const platform::TlsWait wait =
      w.now_only ? platform::TlsWait{} : platform::TlsWait{w.deadline_ms, static_cast<std::uint32_t>(
                                                                              socket_reply_limit_ms(m, buf.size()))};
  bool looked = false;
  while (got < buf.size()) {
    if (w.now_only && looked) return {got, Rx::Timeout};
    looked = true;
    const TlsEnd e = take_more(m, wait);
    if (e == TlsEnd::Timeout) return {got, Rx::Timeout};  // the connection stays
    if (e != TlsEnd::Data) return {got, ended(m, e)};
    got += m.Sock.inbox.take(buf.subspan(got));
  }
  return {got, Rx::Ok};
}

// Only MBAP frames ride on TLS, and their transaction ids tell late replies
// apart: nothing needs throwing away before a request. What is held goes all
// the same when asked.
void tls_discard(MasterState &m) { m.Sock.inbox.clear(); }

void tls_drop(MasterState &m) { release_socket(m); }

void tls_take_in(MasterState &m) {
  if (m.ConnectSocket == platform::kNoSocket || m.Sock.failed) return;
  const TlsEnd e = take_more(m, {});
  // Closed or failed: the collecting call's own receive finds it so.
  if (e != TlsEnd::Data && e != TlsEnd::Timeout) m.Sock.failed = true;
}

std::span<const std::uint8_t> tls_in_hand(const MasterState &m) { return m.Sock.inbox.held(); }

}  // namespace

// A write looks for its acknowledgement 100 ms after the request went out, as on TCP.
constinit const Transport tls_stream{tls_ready,    tls_send,    socket_reply_limit_ms, tls_begin_wait,
                                     tls_receive,  tls_discard, tls_drop,              socket_handle,
                                     tls_take_in,  tls_in_hand, 100,                   Bounds::Stream};

}  // namespace qvx::links

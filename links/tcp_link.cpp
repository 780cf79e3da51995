// The TCP link: MBAP-framed requests on one connection.
#include "links/tcp_link.hpp"

#include "core/envelope.hpp"
#include "core/master_state.hpp"
#include "core/register_image.hpp"
#include "links/ipv4.hpp"
#include "links/link.hpp"
#include "links/tcp_frame.hpp"
#include "links/tcp_transfer.hpp"
#include "transactions/pdu.hpp"

namespace qvx::links {

std::uint16_t connect_ip(const char *ip, std::uint16_t port) {
  // Text that is no dotted IPv4 address fails here, before the held reply and socket are let go,
  // so the current connection stays.
  if (!is_dotted_ipv4(ip)) return 0;
  forget_held_reply();
  release_socket();  // never leak the held one
  const platform::SockHandle s = platform::tcp_connect(ip, port, &master.LastError);
  if (s == platform::kNoSocket) return 0;
  master.ConnectSocket = s;
  master.IsSerialUse = false;
  master.CodeMBReadCmd = 3;
  master.mbstate = 0;
  return 1;
}

namespace {

bool tcp_ready() { return master.ConnectSocket != platform::kNoSocket; }

bool tcp_read_fits(const ReadRequest &r) {
  // Nine bytes come before the register data: the 7-byte header, function code and byte count. A
  // read of 10 registers needs 29 bytes of the area.
  return std::size_t{r.count} * 2 + 9 <= kReplyArea && image_fits(r.start, r.count);
}

bool tcp_read_send(const ReadRequest &r) {
  std::uint8_t pdu[kReadPduSize];
  build_read_pdu(pdu, r.fc, r.start, r.count);
  std::uint8_t frame[kTcpHeaderSize + kReadPduSize];
  const std::size_t n = build_tcp_request(frame, r.unit, pdu);
  return SendNBytes(master.ConnectSocket, frame, static_cast<int>(n)) == 0;
}

CollectResult tcp_read_collect(const ReadRequest &r, std::span<std::uint8_t, kReplyArea> area) {
  std::size_t len = 0;
  // A receive that fails for whatever reason leaves the read pending; only a whole frame is judged
  // and can be rejected.
  if (receive_reply(r.fc, area, &len) != Rx::Ok) return {Collect::Pending};
  return tcp_judge_read(area.first(len), r.fc, r.count);
}

std::uint16_t tcp_write(const WriteRequest &w) {
  // Sized for a multi-register write: function code, start, count and byte count take 6 bytes,
  // then two for each register.
  std::uint8_t frame[kTcpHeaderSize + 6 + 2 * kMaxWriteRegs];
  const std::size_t n = build_tcp_request(frame, w.unit, w.pdu);
  // 0 means the request was not built or not sent whole; once it is out, a missing reply gives 1,
  // the same as an exception.
  if (n == 0 || SendNBytes(master.ConnectSocket, frame, static_cast<int>(n)) != 0) return 0;
  platform::sleep_ms(100);
  std::uint8_t reply[kReplyArea] = {};
  std::size_t len = 0;
  if (receive_reply(w.pdu[0], reply, &len) != Rx::Ok) return 1;
  return tcp_judge_write(std::span<const std::uint8_t>(reply, len), w.pdu[0]);
}

}  // namespace

// The length byte counts unit and PDU: 7 + 2n <= 255.
const Link tcp_link{tcp_ready, tcp_read_fits, tcp_read_send, tcp_read_collect, tcp_write, 124};

}  // namespace qvx::links

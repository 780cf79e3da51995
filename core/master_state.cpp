/*
 * Defines the process-wide master with its static images, and resets a master's state where
 * connections begin and end. A successful connect goes through begin_link, which selects the link
 * and puts the three reads back in their sending phase; disconnect closes the handles first, then
 * clears what the connection left behind. Each function takes the master it works on as an
 * argument.
 */
#include "core/master_state.hpp"

namespace qvx {
namespace {

// The process-wide master's images: all zero at load, in zero-filled storage
// that costs nothing until it is used.
constinit Images process_images{};

}  // namespace

constinit MasterState master{&process_images};
std::uint16_t (&MBRegsArea)[kImageWords] = process_images.MBRegsArea;
BitsArea &MBBitsArea = process_images.MBBitsArea;

void forget_connection(MasterState &m) {
  // The reads of the old connection are over; the function code stays.
  m.mbstate = 0;
  restart_bit_reads(m);
  m.Echo = EchoState{};
  m.Guard = LateGuard{};
  m.Sock.inbox.clear();
  m.Sock.owner = platform::kNoSocket;
  m.Sock.limit = {};
  m.Sock.failed = false;
  m.Line.inbox.clear();
  m.Line.last_byte_ms = 0;
  m.Held = HeldReplies{};
  m.Reported = false;
}

void select_link(MasterState &m, LinkKind kind) {
  m.Link = kind;
  switch (kind) {
    case LinkKind::Tcp:
    case LinkKind::RtuOverTcp:
    case LinkKind::Udp:
    case LinkKind::Tls: m.IsSerialUse = false; break;
    case LinkKind::Serial: m.IsSerialUse = true; m.IsUsbUse = false; break;
    case LinkKind::Usb: m.IsSerialUse = true; m.IsUsbUse = true; break;
  }
}

void begin_link(MasterState &m, LinkKind kind) {
  select_link(m, kind);
  m.CodeMBReadCmd = 3;
  m.mbstate = 0;
  restart_bit_reads(m);
  reset_counters(m);
  finish(m, Reason::Ok);
}

void restart_bit_reads(MasterState &m) {
  m.CoilRead.state = 0;
  m.InputRead.state = 0;
}

QVX_HOT Collecting collecting_reads(const MasterState &m) {
  Collecting c;
  // Ids of reads that are not due stay 0, so an id means something only with its bit in `kinds`.
  // With registers and coils due, `kinds` is 1 | 2 = 3.
  const auto add = [&c](ReadKind k, bool due, std::uint16_t id) {
    if (!due) return;
    c.kinds = static_cast<std::uint8_t>(c.kinds | read_kind_bit(k));
    c.ids[static_cast<std::size_t>(k)] = id;
  };
  add(ReadKind::Regs, m.mbstate == 1, m.Pending.id);
  add(ReadKind::Coils, m.CoilRead.state == 1, m.CoilRead.pending.id);
  add(ReadKind::Inputs, m.InputRead.state == 1, m.InputRead.pending.id);
  return c;
}

void release_port(MasterState &m) {
  // A repeated call ends here, so a handle is closed only once.
  if (m.PortHandle == platform::kNoHandle) return;
  platform::dev_close(m.PortHandle);
  m.PortHandle = platform::kNoHandle;
  m.Line.inbox.clear();
  m.Line.last_byte_ms = 0;
}

void release_socket(MasterState &m) {
  if (m.ConnectSocket == platform::kNoSocket) return;
  // Exactly one branch closes the socket: a TLS session owns it, and releasing it again would hit
  // a handle already closed.
  if (m.Tls.sock == m.ConnectSocket)
    platform::tls_close(m.Tls);  // the session's socket goes with it
  else
    platform::sock_release(m.ConnectSocket);
  m.ConnectSocket = platform::kNoSocket;
  m.Sock.inbox.clear();
  m.Sock.owner = platform::kNoSocket;
  m.Sock.limit = {};
  m.Sock.failed = false;
}

void disconnect(MasterState &m) {
  release_port(m);
  release_socket(m);
  // Needed even after both releases, since either returns early when it holds nothing and neither
  // resets the read phases or the held replies.
  forget_connection(m);
  finish(m, Reason::Ok);
}

}  // namespace qvx

// The master state: all that one master knows between calls, in one object
// that every layer is handed. The process-wide master (`master`) is one such
// object; each QuorvexMaster owns another. Nothing of a connection lives
// anywhere else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bit_image.hpp"
#include "core/inbox.hpp"
#include "core/pdu.hpp"
#include "core/register_image.hpp"
#include "core/report.hpp"
#include "platform/platform.hpp"
#include "platform/tls.hpp"

namespace qvx {

// The links there are, in the order of the links table (links/links.cpp).
enum class LinkKind : std::uint8_t { Tcp, Serial, Usb, RtuOverTcp, Udp, Tls, AsciiSerial, AsciiOverTcp };
inline constexpr std::size_t kLinkKinds = 8;

// The read whose request went out and whose reply is still to be collected:
// a collecting call must ask for the same block to take its reply.
struct PendingRead {
  std::uint8_t unit = 0;
  std::uint8_t fc = 0;
  std::uint16_t start = 0;
  std::uint16_t count = 0;  // as sent, a one-register read widened to two
  std::uint16_t id = 0;     // the framing's id of the request (TCP: its transaction id)
  std::uint64_t sent_ms = 0;  // when the request went out (platform::now_ms)
};

// The two-call read of coils or of discrete inputs: its own phase, apart
// from the register read's, and what its sending call asked for.
struct BitReadCycle {
  std::uint16_t state = 0;  // 0: next call sends, 1: next call collects
  PendingRead pending{};    // meaningful while state is 1
};

// The reads whose request went out and whose reply is still due, with each
// one's request id: their replies may come while another call waits.
struct Collecting {
  std::uint8_t kinds = 0;            // read_kind_bit values
  std::uint16_t ids[kReadKinds]{};   // by ReadKind
  bool has(ReadKind k) const { return (kinds & read_kind_bit(k)) != 0; }
  // True when a collecting read's request carried `id`; `*k` is that read.
  bool find(std::uint16_t id, ReadKind *k) const {
    for (std::size_t i = 0; i < kReadKinds; ++i) {
      const auto kind = static_cast<ReadKind>(i);
      if (has(kind) && ids[i] == id) {
        *k = kind;
        return true;
      }
    }
    return false;
  }
  Collecting without(ReadKind k) const {
    Collecting c = *this;
    c.kinds = static_cast<std::uint8_t>(c.kinds & ~read_kind_bit(k));
    return c;
  }
};

inline constexpr std::size_t kHeldReplySize = 1024;

// The images: 65,535 registers and 65,535 coils and discrete inputs, and
// behind them the bytes of replies kept for other reads (HeldReplies). Kept
// apart from the rest of the state, so that a master's memory is the state
// on a page of its own and image pages that become resident only as they
// are used.
struct Images {
  std::uint16_t MBRegsArea[kImageWords];
  BitsArea MBBitsArea;
  std::uint8_t HeldBytes[kReadKinds][kHeldReplySize];  // by ReadKind
};

// What the serial line holds between calls.
struct LineState {
  Inbox inbox;
  platform::LinePace pace{};
  std::uint64_t last_byte_ms = 0;  // when bytes last came into the inbox (0: none there)
  // When the line was last heard, a byte sent or received (now_us's clock):
  // the next request waits for 3.5 characters of silence after it.
  std::uint64_t heard_us = 0;
  std::uint32_t silence_us = 0;  // 3.5 characters (1.75 ms above 19,200 baud)
  std::uint32_t baud = 0;        // the rate the port was opened at
};

// How the serial connects set up the line: kept across connects, applied
// by each serial connect and at once to a held port.
struct LineSettings {
  platform::LineFormat format{};  // 8N1 at load
  platform::Rs485 rs485{};        // mode 0 at load: no call is made
};

// What the socket holds between calls: bytes the connection brought that no
// receive has taken yet (one datagram on UDP), and whose they are.
struct SocketState {
  platform::SockHandle owner = platform::kNoSocket;
  platform::RecvLimit limit{};  // the receive limit set on the socket
  bool failed = false;          // a look ahead found the connection closed or broken
  Inbox inbox;
};

// The reply of a read still being collected that another call met first
// (frames with transaction ids only). The lengths sit with the hot fields;
// the bytes, in Images, are touched only when such a reply is kept.
struct HeldReplies {
  std::size_t len[kReadKinds]{};
  std::uint16_t last_tid = 0;  // of the last request on this connection; the first gets 1
};

// Whether the line copies every request back (an RS-485 adapter that hears
// itself, some converters): as the caller declared it, and as learned.
enum class LineEcho : std::uint8_t { Unknown = 0, Echoes = 1, Clean = 2 };
struct EchoState {
  std::uint8_t mode = 0;                   // SetLineEcho: 0 learn, 1 echoes, 2 clean
  LineEcho learned = LineEcho::Unknown;    // what the replies so far have shown
  // What holds for this line now: the declared mode, or else what was learned.
  LineEcho now() const { return mode == 1 ? LineEcho::Echoes : mode == 2 ? LineEcho::Clean : learned; }
};

// After a reply wait on frames without ids ended short of its whole reply:
// the next request waits until that reply can no longer come (`until_ms`)
// and the line has been quiet, throwing away what came meanwhile.
struct LateGuard {
  std::uint64_t until_ms = 0;  // 0: no reply is still to be feared
  std::uint64_t limit_ms = 0;  // the wait's own limit: a line busy past until + limit is not waited on
};

struct MasterState {
  LinkKind Link = LinkKind::Serial;  // the link in use: the one value transactions select by
  bool IsSerialUse = true;   // false: a link on the socket (TCP, RTU over TCP, UDP)
  bool IsUsbUse = false;     // with IsSerialUse: USB HID link instead of serial
  bool Reported = false;     // WaitAny named this master: its next collecting call does not wait
  std::uint16_t ScanFrom = 0;  // as the first of WaitAny's masters: where its next look begins
  platform::DevHandle PortHandle = platform::kNoHandle;
  platform::SockHandle ConnectSocket = platform::kNoSocket;
  std::uint16_t mbstate = 0;        // 0: next read sends, 1: next read collects
  std::uint8_t CodeMBReadCmd = 3;   // 3 or 4
  std::uint8_t CodeMBWriteCmd = 6;  // a one-register write's code: 6 or 16
  std::uint16_t Trans2Regs = 1;     // nonzero: first register holds the high word
  std::uint16_t UsbRes = 0;         // USB read result, sending -> collecting phase
  Reason UsbReason = Reason::Ok;    // and its reason
  std::int32_t LastError = 0;       // last socket error code, kept for debugging
  std::int32_t OsError = 0;         // LastOsError: the system's code behind the last operation's failure
  std::int32_t OsErrorNow = 0;      // the one met by the operation under way (os_failed)
  PendingRead Pending{};            // meaningful while mbstate is 1
  Reason LastReason = Reason::Ok;   // of the last operation that talked to a link
  std::uint8_t LastException = 0;   // its exception code, 0 for none
  Counters Counts{};                // since the last connect that succeeded
  std::uint16_t ReplyTimeoutMs = 0; // 0: each link's own reply limits
  bool QuickWrites = false;         // a write takes its acknowledgement as soon as it is complete
  std::uint16_t TurnaroundMs = 100; // after a broadcast, before the next request
  LineSettings LineSet{};
  TraceFn Trace = nullptr;          // null: no trace
  void *TraceUser = nullptr;
  BitReadCycle CoilRead{};
  BitReadCycle InputRead{};
  HeldReplies Held{};
  EchoState Echo{};
  LateGuard Guard{};
  SocketState Sock{};
  LineState Line{};
  Images *Img = nullptr;            // never null in a master that exists
  // The TLS session on ConnectSocket (the TLS link), and the text of the
  // last TLS failure since the last ConnectTLS ("" none).
  platform::TlsSession Tls{};
  const char *TlsError = "";

  constexpr explicit MasterState(Images *images) : Img(images) {}
  MasterState(const MasterState &) = delete;
  MasterState &operator=(const MasterState &) = delete;
};

// The process-wide master, on which every Quorvex object works. Constant-
// initialised, so it is ready before any static constructor runs.
extern MasterState master;
// Its images by their original names.
extern std::uint16_t (&MBRegsArea)[kImageWords];
extern BitsArea &MBBitsArea;

inline LinkKind selected_link_kind(const MasterState &m = master) { return m.Link; }

// Everything a connection held forgotten, as a new one must find it: the
// reads under way, the bytes taken in and not handed on, transaction ids,
// the replies kept for other reads, what was learned of the line's echo and
// the wait for a late reply, the receive limit set on the socket. Called by
// every connect and by Disconnect.
void forget_connection(MasterState &m);

// Makes `kind` the link in use and sets the two original selector flags to
// match: TCP clears IsSerialUse and leaves IsUsbUse as it was; the serial
// line sets IsSerialUse and clears IsUsbUse; USB sets both. RTU over TCP and
// UDP run on the socket as TCP does, and so does TLS: all set the flags as TCP does.
void select_link(MasterState &m, LinkKind kind);

// A connect that succeeded: selects `kind`, and the read cycle starts over
// in its sending phase on holding registers (function code 3). The counters
// start again from 0.
void begin_link(MasterState &m, LinkKind kind);

// Puts the coil and discrete-input reads back to their sending phase.
void restart_bit_reads(MasterState &m);

// The reads whose sending call has gone out and whose reply is still due.
Collecting collecting_reads(const MasterState &m);

// Close the held port/device handle or socket, if any, and mark it none. A
// TLS session on the socket ends with close_notify when it still stands.
void release_port(MasterState &m);
void release_socket(MasterState &m);

// Closes whatever handle and socket are held; nothing else changes.
void disconnect(MasterState &m);

}  // namespace qvx

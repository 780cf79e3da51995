// The one process-wide master state. Every master object works on it; the
// links and transactions read and write its fields directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pdu.hpp"
#include "core/report.hpp"
#include "platform/platform.hpp"

namespace qvx {

// The links there are, in the order of the links table (links/links.cpp).
enum class LinkKind : std::uint8_t { Tcp, Serial, Usb, RtuOverTcp, Udp };
inline constexpr std::size_t kLinkKinds = 5;

// The read whose request went out and whose reply is still to be collected:
// a collecting call must ask for the same block to take its reply.
struct PendingRead {
  std::uint8_t unit = 0;
  std::uint8_t fc = 0;
  std::uint16_t start = 0;
  std::uint16_t count = 0;  // as sent, a one-register read widened to two
  std::uint16_t id = 0;     // the framing's id of the request (TCP: its transaction id)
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

struct MasterState {
  LinkKind Link = LinkKind::Serial;  // the link in use: the one value transactions select by
  bool IsSerialUse = true;   // false: a link on the socket (TCP, RTU over TCP, UDP)
  bool IsUsbUse = false;     // with IsSerialUse: USB HID link instead of serial
  platform::DevHandle PortHandle = platform::kNoHandle;
  platform::SockHandle ConnectSocket = platform::kNoSocket;
  std::uint16_t mbstate = 0;        // 0: next read sends, 1: next read collects
  std::uint8_t CodeMBReadCmd = 3;   // 3 or 4
  std::uint16_t Trans2Regs = 1;     // nonzero: first register holds the high word
  std::uint16_t UsbRes = 0;         // USB read result, sending -> collecting phase
  Reason UsbReason = Reason::Ok;    // and its reason
  std::int32_t LastError = 0;       // last socket error code, kept for debugging
  PendingRead Pending{};            // meaningful while mbstate is 1
  Reason LastReason = Reason::Ok;   // of the last operation that talked to a link
  std::uint8_t LastException = 0;   // its exception code, 0 for none
  Counters Counts{};                // since the last connect that succeeded
  std::uint16_t ReplyTimeoutMs = 0; // 0: each link's own reply limits
  bool QuickWrites = false;         // a write takes its acknowledgement as soon as it is complete
  TraceFn Trace = nullptr;          // null: no trace
  void *TraceUser = nullptr;
  BitReadCycle CoilRead{};
  BitReadCycle InputRead{};
};

// Constant-initialised, so it is ready before any static constructor runs.
extern MasterState master;

inline LinkKind selected_link_kind() { return master.Link; }

// Makes `kind` the link in use and sets the two original selector flags to
// match: TCP clears IsSerialUse and leaves IsUsbUse as it was; the serial
// line sets IsSerialUse and clears IsUsbUse; USB sets both. RTU over TCP and
// UDP run on the socket as TCP does, and set the flags as TCP does.
void select_link(LinkKind kind);

// A connect that succeeded: selects `kind`, and the read cycle starts over
// in its sending phase on holding registers (function code 3). The counters
// start again from 0.
void begin_link(LinkKind kind);

// Puts the coil and discrete-input reads back to their sending phase.
void restart_bit_reads();

// The reads whose sending call has gone out and whose reply is still due.
Collecting collecting_reads();

// Close the held port/device handle or socket, if any, and mark it none.
void release_port();
void release_socket();

// Closes whatever handle and socket are held; nothing else changes.
void disconnect();

}  // namespace qvx

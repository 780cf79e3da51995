// The one process-wide master state. Every master object works on it; the
// links and transactions read and write its fields directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.hpp"

namespace qvx {

// The links there are, in the order of the links table (links/links.cpp).
enum class LinkKind : std::uint8_t { Tcp, Serial, Usb, RtuOverTcp, Udp };
inline constexpr std::size_t kLinkKinds = 5;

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
  std::int32_t LastError = 0;       // last socket error code, kept for debugging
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
// in its sending phase on holding registers (function code 3).
void begin_link(LinkKind kind);

// Close the held port/device handle or socket, if any, and mark it none.
void release_port();
void release_socket();

// Closes whatever handle and socket are held; nothing else changes.
void disconnect();

}  // namespace qvx

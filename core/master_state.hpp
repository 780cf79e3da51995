// The one process-wide master state. Every master object works on it; the
// links and transactions read and write its fields directly.
#pragma once

#include <cstdint>

#include "platform/platform.hpp"

namespace qvx {

struct MasterState {
  bool IsSerialUse = true;   // false: TCP link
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

enum class LinkKind : std::uint8_t { Tcp, Serial, Usb };

inline LinkKind selected_link_kind() {
  if (!master.IsSerialUse) return LinkKind::Tcp;
  return master.IsUsbUse ? LinkKind::Usb : LinkKind::Serial;
}

// Close the held port/device handle or socket, if any, and mark it none.
void release_port();
void release_socket();

// Closes whatever handle and socket are held; nothing else changes.
void disconnect();

}  // namespace qvx

/*
 * Holds the single state that reads, links and reports share, and the steps that change it on
 * connect and disconnect. A successful connect resets the read cycles and counters on top of
 * selecting the link; a disconnect gives up both handles but leaves the selected link and the read
 * phases as they are.
 */
#include "core/master_state.hpp"

namespace qvx {

constinit MasterState master{};

void select_link(LinkKind kind) {
  master.Link = kind;
  switch (kind) {
    case LinkKind::Tcp:
    case LinkKind::RtuOverTcp:
    case LinkKind::Udp: master.IsSerialUse = false; break;
    case LinkKind::Serial: master.IsSerialUse = true; master.IsUsbUse = false; break;
    case LinkKind::Usb: master.IsSerialUse = true; master.IsUsbUse = true; break;
  }
}

void begin_link(LinkKind kind) {
  select_link(kind);
  master.CodeMBReadCmd = 3;
  master.mbstate = 0;
  restart_bit_reads();
  reset_counters();
  finish(Reason::Ok);
}

void restart_bit_reads() {
  master.CoilRead.state = 0;
  master.InputRead.state = 0;
}

// Builds a fresh snapshot from the three phases: with registers and inputs waiting, `kinds` is 1 |
// 4 = 5. An id whose bit is clear stays 0 and means nothing.
QVX_HOT Collecting collecting_reads() {
  Collecting c;
  const auto add = [&c](ReadKind k, bool due, std::uint16_t id) {
    if (!due) return;
    c.kinds = static_cast<std::uint8_t>(c.kinds | read_kind_bit(k));
    c.ids[static_cast<std::size_t>(k)] = id;
  };
  add(ReadKind::Regs, master.mbstate == 1, master.Pending.id);
  add(ReadKind::Coils, master.CoilRead.state == 1, master.CoilRead.pending.id);
  add(ReadKind::Inputs, master.InputRead.state == 1, master.InputRead.pending.id);
  return c;
}

void release_port() {
  if (master.PortHandle == platform::kNoHandle) return;
  platform::dev_close(master.PortHandle);
  // Marking it none makes a second release a no-op, so one handle is not closed twice.
  master.PortHandle = platform::kNoHandle;
}

void release_socket() {
  if (master.ConnectSocket == platform::kNoSocket) return;
  platform::sock_release(master.ConnectSocket);
  master.ConnectSocket = platform::kNoSocket;
}

void disconnect() {
  release_port();
  release_socket();
  finish(Reason::Ok);
}

}  // namespace qvx

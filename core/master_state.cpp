#include "core/master_state.hpp"

namespace qvx {

constinit MasterState master{};

void select_link(LinkKind kind) {
  master.Link = kind;
  switch (kind) {
    case LinkKind::Tcp: master.IsSerialUse = false; break;
    case LinkKind::Serial: master.IsSerialUse = true; master.IsUsbUse = false; break;
    case LinkKind::Usb: master.IsSerialUse = true; master.IsUsbUse = true; break;
  }
}

void begin_link(LinkKind kind) {
  select_link(kind);
  master.CodeMBReadCmd = 3;
  master.mbstate = 0;
  restart_bit_reads();
}

void restart_bit_reads() {
  master.CoilRead.state = 0;
  master.InputRead.state = 0;
}

std::uint8_t collecting_reads() {
  std::uint8_t m = 0;
  if (master.mbstate == 1) m |= read_kind_bit(ReadKind::Regs);
  if (master.CoilRead.state == 1) m |= read_kind_bit(ReadKind::Coils);
  if (master.InputRead.state == 1) m |= read_kind_bit(ReadKind::Inputs);
  return m;
}

void release_port() {
  if (master.PortHandle == platform::kNoHandle) return;
  platform::dev_close(master.PortHandle);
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
}

}  // namespace qvx

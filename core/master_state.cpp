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
  reset_counters();
  finish(Reason::Ok);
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
  finish(Reason::Ok);
}

}  // namespace qvx

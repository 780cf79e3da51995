#include "core/master_state.hpp"

namespace qvx {

constinit MasterState master{};

void disconnect() {
  if (master.PortHandle != platform::kNoHandle) {
    platform::dev_close(master.PortHandle);
    master.PortHandle = platform::kNoHandle;
  }
  if (master.ConnectSocket != platform::kNoSocket) {
    platform::sock_release(master.ConnectSocket);
    master.ConnectSocket = platform::kNoSocket;
  }
}

}  // namespace qvx

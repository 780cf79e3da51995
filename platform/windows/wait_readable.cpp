// Waiting on many links at once on Windows: WSAPoll for the sockets; a
// serial port has no readiness to wait on without overlapped I/O, so its
// input queue is looked at between short waits on the sockets.
#include <algorithm>

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace qvx::platform {
namespace {

constexpr std::uint32_t kStepMs = 1;  // how often serial ports are looked at

bool serial_has_input(std::int64_t handle) {
  DWORD errors = 0;
  COMSTAT stat{};
  // A port that fails counts as ready: the collecting call reports it.
  if (!::ClearCommError(reinterpret_cast<HANDLE>(handle), &errors, &stat)) return true;
  return stat.cbInQue > 0;
}

// One look, waiting at most `ms` on the sockets.
int look(WaitItem *items, std::size_t n, std::uint32_t ms) {
  WSAPOLLFD fds[kMaxWaitItems];
  std::size_t idx[kMaxWaitItems];
  std::size_t k = 0;
  int marked = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!items[i].socket) {
      items[i].ready = serial_has_input(items[i].handle);
      marked += items[i].ready ? 1 : 0;
      continue;
    }
    fds[k] = {static_cast<SOCKET>(items[i].handle), POLLRDNORM, 0};
    idx[k++] = i;
  }
  if (k == 0) return marked;
  const int r = ::WSAPoll(fds, static_cast<ULONG>(k), marked != 0 ? 0 : static_cast<INT>(ms));
  if (r == SOCKET_ERROR) return -1;
  for (std::size_t j = 0; j < k; ++j) {
    items[idx[j]].ready = fds[j].revents != 0;
    marked += items[idx[j]].ready ? 1 : 0;
  }
  return marked;
}

}  // namespace

int wait_readable(WaitItem *items, std::size_t n, std::uint32_t ms) {
  if (n > kMaxWaitItems) return -1;
  for (std::size_t i = 0; i < n; ++i) items[i].ready = false;
  if (std::all_of(items, items + n, [](const WaitItem &w) { return w.socket; })) return look(items, n, ms);
  const std::uint64_t end = now_ms() + ms;
  for (;;) {
    const std::uint64_t now = now_ms();
    const auto step = static_cast<std::uint32_t>(now >= end ? 0 : std::min<std::uint64_t>(end - now, kStepMs));
    const int r = look(items, n, step);
    if (r != 0 || now >= end) return r;
    if (std::none_of(items, items + n, [](const WaitItem &w) { return w.socket; }))
      ::Sleep(step);  // nothing to wait on but serial ports: a short sleep between looks
  }
}

}  // namespace qvx::platform

// HID reports on a Linux hidraw node. hidraw takes a write with the report
// ID first and delivers an input report of a device without numbered
// reports without it; the link counts every offset from the ID byte, so a
// read stores from byte 1 and keeps 0 at byte 0.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"
#include "platform/posix/poll_wait.hpp"

namespace qvx::platform {
namespace {

constexpr std::size_t kDrainReportSize = 4096;  // larger than any report hidraw hands out
constexpr int kDrainLimit = 256;

}  // namespace

DevHandle hid_open(const char *path) {
  if (path == nullptr) return kNoHandle;
  int fd;
  do {
    fd = ::open(path, O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoHandle : fd;
}

void hid_write_report(DevHandle h, const std::uint8_t *report, std::size_t n) {
  if (h < 0) return;
  while (::write(h, report, n) < 0 && errno == EINTR) {
  }
}

std::size_t hid_read_report(DevHandle h, std::uint8_t *report, std::size_t cap, std::uint32_t timeout_ms) {
  if (cap < 2) return 0;
  report[0] = 0;
  if (poll_wait(h, POLLIN, static_cast<int>(timeout_ms)) != Wait::Ready) return 0;
  ssize_t n;
  do {
    n = ::read(h, report + 1, cap - 1);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<std::size_t>(n) + 1 : 0;
}

// hidraw keeps a queue of reports per open file: read them until none is left.
// The queue holds 64 at most, so the loop ends even on a device that floods.
void hid_discard_input(DevHandle h) {
  std::uint8_t scratch[kDrainReportSize];
  for (int i = 0; i < kDrainLimit && poll_wait(h, POLLIN, 0) == Wait::Ready; ++i) {
    ssize_t n;
    do {
      n = ::read(h, scratch, sizeof scratch);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return;
  }
}

}  // namespace qvx::platform

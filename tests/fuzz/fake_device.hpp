// A scripted device for the fuzz targets: the platform layer is replaced by
// one that hands the library the fuzzer's bytes as whatever the port, socket
// or HID device delivers, so the real read cycle and write transaction run
// without an operating system underneath.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvx::fuzz {

struct DeviceScript {
  std::span<const std::uint8_t> bytes;  // everything the device will send
  std::size_t chunk = 0;                // most bytes one read delivers; 0 = no limit
  std::size_t stall_at = SIZE_MAX;      // one wait at this offset times out
  bool stall_at_end = false;            // when the bytes run out: time-out (true) or close
};

// Starts a new script; nothing is open.
void script(const DeviceScript &s);
// Bytes of the script delivered so far.
std::size_t delivered();
// Bytes the library sent (all request frames, HID reports included).
std::size_t sent();
bool exhausted();

// HID reports come from the script as records: a length byte, then that
// many bytes (cut to what is left); a length of 0 is a report that never
// came. Every read of a report is logged, oldest first.
struct HidReport {
  std::size_t offset;  // of its first byte in the script
  std::size_t size;    // bytes delivered, report ID included; 0 = none came
};
std::span<const HidReport> reports_read();
void forget_reports();

// Aborts with a message: an invariant of the library was broken.
[[noreturn]] void fail(const char *what);
inline void check(bool ok, const char *what) {
  if (!ok) fail(what);
}

}  // namespace qvx::fuzz

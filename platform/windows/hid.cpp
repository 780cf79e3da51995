// The USB HID device through SetupAPI discovery and file I/O on its
// interface path. The handle is opened for overlapped I/O so that a read
// for an input report can give up after its wait; a synchronous ReadFile
// would wait for a report for ever.
#include <cstddef>

#include "platform/hid_path.hpp"
#include "platform/platform.hpp"
#include "platform/windows/wide_path.hpp"
#include "platform/windows/win32.hpp"

#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
}

namespace qvx::platform {
namespace {

constexpr std::size_t kReportSize = 65;
// How long a report may take to go out before the write gives up on it.
constexpr DWORD kWriteWaitMs = 1000;

// Room for the detail record of any path that the link can take.
union DetailBuffer {
  SP_DEVICE_INTERFACE_DETAIL_DATA_W detail;
  BYTE bytes[offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + win32::kWidePathSize * sizeof(WCHAR)];
};

// Narrows an ASCII path into `out`; false when it is not ASCII or too long.
bool narrow(const WCHAR *path, char *out, std::size_t cap) {
  std::size_t i = 0;
  for (; path[i] != 0; ++i) {
    if (path[i] > 0x7F || i + 1 >= cap) return false;
    out[i] = static_cast<char>(path[i]);
  }
  if (i >= cap) return false;
  out[i] = '\0';
  return true;
}

// One overlapped transfer that waits at most `ms`; a transfer still under
// way then is cancelled, and its end awaited, before the buffer goes away.
DWORD transfer(HANDLE h, bool write, void *buf, DWORD n, DWORD ms) {
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ov.hEvent == nullptr) return 0;
  const BOOL ok = write ? ::WriteFile(h, buf, n, nullptr, &ov) : ::ReadFile(h, buf, n, nullptr, &ov);
  DWORD done = 0;
  if (ok || ::GetLastError() == ERROR_IO_PENDING) {
    if (::WaitForSingleObject(ov.hEvent, ms) != WAIT_OBJECT_0) ::CancelIoEx(h, &ov);
    if (!::GetOverlappedResult(h, &ov, &done, TRUE)) done = 0;
  }
  ::CloseHandle(ov.hEvent);
  return done;
}

}  // namespace

bool hid_find(char *path, std::size_t cap) {
  GUID guid;
  ::HidD_GetHidGuid(&guid);
  HDEVINFO set = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA iface{};
  iface.cbSize = sizeof iface;
  DetailBuffer buf;
  const WCHAR *match = first_matching_path<WCHAR>([&](std::uint32_t index, const WCHAR *&member_path) {
    // Fails, and so ends the search, also when the set could not be made.
    if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &iface)) return HidMember::End;
    DWORD need = 0;
    if (::SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &need, nullptr)) return HidMember::Skip;
    // A path longer than the link can take is passed over like a failed call.
    if (need == 0 || need > sizeof buf) return HidMember::Skip;
    buf.detail.cbSize = sizeof buf.detail;
    if (!::SetupDiGetDeviceInterfaceDetailW(set, &iface, &buf.detail, need, nullptr, nullptr))
      return HidMember::Skip;
    member_path = buf.detail.DevicePath;
    return HidMember::Path;
  });
  // The first match decides, whether or not its path fits the caller.
  const bool found = match != nullptr && narrow(match, path, cap);
  if (set != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(set);
  return found;
}

DevHandle hid_open(const char *path) {
  wchar_t wide[win32::kWidePathSize];
  if (!win32::widen(path, wide)) return kNoHandle;
  HANDLE h = ::CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoHandle : h;
}

void hid_write_report(DevHandle h, const std::uint8_t *report, std::size_t n) {
  std::uint8_t out[kReportSize] = {};
  for (std::size_t i = 0; i < n && i < kReportSize; ++i) out[i] = report[i];
  transfer(h, true, out, kReportSize, kWriteWaitMs);
}

std::size_t hid_read_report(DevHandle h, std::uint8_t *report, std::size_t cap,
                            std::uint32_t timeout_ms) {
  // Windows delivers the report ID at byte 0, as the link counts it.
  std::uint8_t in[kReportSize] = {};
  const DWORD got = transfer(h, false, in, kReportSize, timeout_ms);
  std::size_t n = 0;
  for (; n < got && n < cap; ++n) report[n] = in[n];
  return n;
}

void hid_discard_input(DevHandle h) {
  if (h != kNoHandle) ::HidD_FlushQueue(h);
}

}  // namespace qvx::platform

// Serial ports through the Win32 communications API: a synchronous handle
// whose COMMTIMEOUTS end every read, so a read never waits on its own.
#include "platform/platform.hpp"
#include "platform/windows/wide_path.hpp"
#include "platform/windows/win32.hpp"

namespace qvx::platform {
namespace {

DevHandle fail(HANDLE h) {
  ::CloseHandle(h);
  return kNoHandle;
}

DevHandle open_serial(const char *name, std::uint32_t baudrate) {
  wchar_t path[win32::kWidePathSize];
  if (!win32::widen(name, path)) return kNoHandle;
  HANDLE h = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kNoHandle;
  if (!::SetupComm(h, 1024, 1024)) return fail(h);

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(h, &dcb)) return fail(h);
  // 8N1 at the caller's rate; flow control, modem lines and special
  // characters stay as the driver reported them.
  dcb.BaudRate = baudrate;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.ByteSize = 8;
  if (!::SetCommState(h, &dcb)) return fail(h);

  COMMTIMEOUTS to{};
  if (!::GetCommTimeouts(h, &to)) return fail(h);  // only a test of the handle
  to.ReadIntervalTimeout = 100;
  to.ReadTotalTimeoutMultiplier = 1;
  to.ReadTotalTimeoutConstant = 100;
  to.WriteTotalTimeoutMultiplier = 1;
  to.WriteTotalTimeoutConstant = 100;
  if (!::SetCommTimeouts(h, &to)) return fail(h);
  return h;
}

}  // namespace

DevHandle serial_open_port(std::uint16_t, const char *name, std::uint32_t baudrate) {
  return open_serial(name, baudrate);
}

DevHandle serial_open_path(const char *path, std::uint32_t baudrate) {
  return open_serial(path, baudrate);
}

std::size_t serial_read(DevHandle h, std::uint8_t *buf, std::size_t n) {
  DWORD got = 0;
  // The count decides, not the outcome: a failed read delivers nothing.
  ::ReadFile(h, buf, static_cast<DWORD>(n), &got, nullptr);
  return got;
}

void serial_write(DevHandle h, const std::uint8_t *data, std::size_t n) {
  DWORD put = 0;
  ::WriteFile(h, data, static_cast<DWORD>(n), &put, nullptr);
}

}  // namespace qvx::platform

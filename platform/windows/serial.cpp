// Serial ports through the Win32 communications API: a synchronous handle
// whose COMMTIMEOUTS end every read, so a read never waits on its own.
// Reads set the time-outs they need before each ReadFile.
#include "platform/platform.hpp"
#include "platform/windows/wide_path.hpp"
#include "platform/windows/win32.hpp"

namespace qvx::platform {
namespace {

constexpr std::uint64_t kIntervalMs = 100;  // longest pause between two bytes
constexpr std::uint64_t kConstantMs = 100;  // added once to a read's or write's limit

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
  to.ReadIntervalTimeout = static_cast<DWORD>(kIntervalMs);
  to.ReadTotalTimeoutMultiplier = 1;
  to.ReadTotalTimeoutConstant = static_cast<DWORD>(kConstantMs);
  to.WriteTotalTimeoutMultiplier = 1;
  to.WriteTotalTimeoutConstant = static_cast<DWORD>(kConstantMs);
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
  std::uint64_t last_byte = 0;
  return serial_read_until(h, buf, n, now_ms() + n + kConstantMs, &last_byte);
}

// Each ReadFile gets the time that is left as its total time-out, and the
// interval time-out ends it once bytes stop; a read that ends early with
// time left goes on with what remains. The count decides, not the outcome:
// a failed read delivers nothing and ends the loop.
std::size_t serial_read_until(DevHandle h, std::uint8_t *buf, std::size_t n, std::uint64_t deadline,
                              std::uint64_t *last_byte) {
  if (h == kNoHandle || n == 0) return 0;
  std::size_t got = 0;
  while (got < n) {
    std::uint64_t end = deadline;
    if (*last_byte != 0 && *last_byte + kIntervalMs < end) end = *last_byte + kIntervalMs;
    const std::uint64_t now = now_ms();
    if (now >= end) break;
    COMMTIMEOUTS to{};
    to.ReadIntervalTimeout = static_cast<DWORD>(kIntervalMs);
    to.ReadTotalTimeoutConstant = static_cast<DWORD>(end - now);
    to.WriteTotalTimeoutMultiplier = 1;
    to.WriteTotalTimeoutConstant = static_cast<DWORD>(kConstantMs);
    if (!::SetCommTimeouts(h, &to)) break;
    DWORD r = 0;
    ::ReadFile(h, buf + got, static_cast<DWORD>(n - got), &r, nullptr);
    if (r == 0) break;
    got += r;
    *last_byte = now_ms();
  }
  return got;
}

// ReadFile returns as soon as the bytes asked for are in, without a wake-up
// per byte: the pace is not needed here.
std::size_t serial_read_paced(DevHandle h, std::uint8_t *buf, std::size_t n, std::size_t want,
                              std::uint64_t deadline, std::uint64_t *last_byte, LinePace &) {
  if (n < want) return 0;
  return serial_read_until(h, buf, want, deadline, last_byte);
}

// Time-outs of MAXDWORD, 0, 0: ReadFile returns at once with what is there.
int serial_read_now(DevHandle h, std::uint8_t *buf, std::size_t n) {
  if (h == kNoHandle) return -1;
  COMMTIMEOUTS to{};
  to.ReadIntervalTimeout = MAXDWORD;
  to.WriteTotalTimeoutMultiplier = 1;
  to.WriteTotalTimeoutConstant = static_cast<DWORD>(kConstantMs);
  if (!::SetCommTimeouts(h, &to)) return -1;
  DWORD r = 0;
  if (!::ReadFile(h, buf, static_cast<DWORD>(n), &r, nullptr)) return -1;
  return static_cast<int>(r);
}

void serial_discard_input(DevHandle h) {
  if (h != kNoHandle) ::PurgeComm(h, PURGE_RXCLEAR);
}

void serial_write(DevHandle h, const std::uint8_t *data, std::size_t n) {
  DWORD put = 0;
  ::WriteFile(h, data, static_cast<DWORD>(n), &put, nullptr);
}

}  // namespace qvx::platform

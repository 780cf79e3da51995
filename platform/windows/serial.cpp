// Serial ports through the Win32 communications API: a synchronous handle
// whose COMMTIMEOUTS end every read, so a read never waits on its own.
// Reads set the time-outs they need before each ReadFile.
#include "platform/platform.hpp"
#include "platform/windows/wide_path.hpp"
#include "platform/windows/win32.hpp"

namespace qvx::platform {
namespace {

constexpr std::uint64_t kConstantMs = 100;  // added once to a read's or write's limit

void note_error(std::int32_t *os_error, DWORD e) {
  if (os_error != nullptr) *os_error = static_cast<std::int32_t>(e);
}

DevHandle fail(HANDLE h, std::int32_t *os_error) {
  note_error(os_error, ::GetLastError());
  ::CloseHandle(h);
  return kNoHandle;
}

// The DCB's character fields for `f`.
void put_format(DCB &dcb, const LineFormat &f) {
  dcb.ByteSize = f.data_bits;
  dcb.Parity = f.parity == 'E' ? EVENPARITY : f.parity == 'O' ? ODDPARITY : NOPARITY;
  dcb.fParity = f.parity != 'N';
  dcb.StopBits = f.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
}

DevHandle open_serial(const char *name, std::uint32_t baudrate, const LineFormat &format, std::int32_t *os_error) {
  wchar_t path[win32::kWidePathSize];
  if (!win32::widen(name, path)) {
    note_error(os_error, ERROR_INVALID_NAME);
    return kNoHandle;
  }
  HANDLE h = ::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    note_error(os_error, ::GetLastError());
    return kNoHandle;
  }
  if (!::SetupComm(h, 1024, 1024)) return fail(h, os_error);

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(h, &dcb)) return fail(h, os_error);
  // The caller's format at the caller's rate; flow control, modem lines and
  // special characters stay as the driver reported them.
  dcb.BaudRate = baudrate;
  put_format(dcb, format);
  if (!::SetCommState(h, &dcb)) return fail(h, os_error);

  COMMTIMEOUTS to{};
  if (!::GetCommTimeouts(h, &to)) return fail(h, os_error);  // only a test of the handle
  to.ReadIntervalTimeout = static_cast<DWORD>(kSerialIntervalMs);
  to.ReadTotalTimeoutMultiplier = 1;
  to.ReadTotalTimeoutConstant = static_cast<DWORD>(kConstantMs);
  to.WriteTotalTimeoutMultiplier = 1;
  to.WriteTotalTimeoutConstant = static_cast<DWORD>(kConstantMs);
  if (!::SetCommTimeouts(h, &to)) return fail(h, os_error);
  return h;
}

// Changes the DCB as `change` says: 0, or the system's code.
template <class Change>
std::int32_t change_state(DevHandle h, Change change) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(h, &dcb)) return static_cast<std::int32_t>(::GetLastError());
  if (const DWORD e = change(dcb); e != 0) return static_cast<std::int32_t>(e);
  if (!::SetCommState(h, &dcb)) return static_cast<std::int32_t>(::GetLastError());
  return 0;
}

}  // namespace

DevHandle serial_open_port(std::uint16_t, const char *name, std::uint32_t baudrate, const LineFormat &format,
                           std::int32_t *os_error) {
  return open_serial(name, baudrate, format, os_error);
}

DevHandle serial_open_path(const char *path, std::uint32_t baudrate, const LineFormat &format,
                           std::int32_t *os_error) {
  return open_serial(path, baudrate, format, os_error);
}

std::int32_t serial_set_format(DevHandle h, const LineFormat &format) {
  return change_state(h, [&format](DCB &dcb) -> DWORD {
    put_format(dcb, format);
    return 0;
  });
}

// The driver raises RTS while it sends (RTS_CONTROL_TOGGLE). Windows has
// neither the inverted toggle nor delays of its own: those are refused.
std::int32_t serial_set_rs485(DevHandle h, const Rs485 &rs485) {
  if (rs485.mode == 0) return 0;  // the port stays as the system set it
  return change_state(h, [&rs485](DCB &dcb) -> DWORD {
    if (rs485.mode != 1 || rs485.delay_before_ms != 0 || rs485.delay_after_ms != 0) return ERROR_NOT_SUPPORTED;
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    return 0;
  });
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
                              std::uint64_t *last_byte, std::uint32_t interval_ms) {
  if (h == kNoHandle || n == 0) return 0;
  std::size_t got = 0;
  while (got < n) {
    std::uint64_t end = deadline;
    if (*last_byte != 0 && *last_byte + interval_ms < end) end = *last_byte + interval_ms;
    const std::uint64_t now = now_ms();
    if (now >= end) break;
    COMMTIMEOUTS to{};
    to.ReadIntervalTimeout = static_cast<DWORD>(interval_ms);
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
                              std::uint64_t deadline, std::uint64_t *last_byte, LinePace &, std::uint32_t interval_ms,
                              std::int32_t *) {
  if (n < want) return 0;
  return serial_read_until(h, buf, want, deadline, last_byte, interval_ms);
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

bool serial_discard_input(DevHandle h) {
  if (h == kNoHandle) return false;
  DWORD errors = 0;
  COMSTAT stat{};
  const bool any = ::ClearCommError(h, &errors, &stat) && stat.cbInQue > 0;
  ::PurgeComm(h, PURGE_RXCLEAR);
  return any;
}

// A port has no readiness to wait on without overlapped I/O: its input
// queue is looked at between short sleeps.
std::uint64_t serial_wait_quiet(DevHandle h, std::uint64_t since_us, std::uint32_t quiet_us, std::uint64_t cap_us) {
  if (h == kNoHandle) return since_us;
  for (;;) {
    const std::uint64_t now = now_us();
    const std::uint64_t until = since_us + quiet_us < cap_us ? since_us + quiet_us : cap_us;
    if (now >= until) return since_us;
    ::Sleep(static_cast<DWORD>((until - now + 999) / 1000));
    if (serial_discard_input(h)) since_us = now_us();
  }
}

std::int32_t serial_write(DevHandle h, const std::uint8_t *data, std::size_t n) {
  DWORD put = 0;
  if (!::WriteFile(h, data, static_cast<DWORD>(n), &put, nullptr)) return static_cast<std::int32_t>(::GetLastError());
  return put == n ? 0 : -1;
}

}  // namespace qvx::platform

// What the links and the master state ask of the operating system. Everything
// platform-specific stays behind these declarations: what POSIX gives lives
// in platform/posix, what Linux adds to it in platform/linux, the Windows
// backend in platform/windows.
#pragma once

#include <cstddef>
#include <cstdint>

// Marks the functions a poll runs through. The compiler gathers them in one
// place (.text.hot), so after the context switch of each blocking call a poll
// finds its code on a page or two instead of strewn across the library.
#if defined(__GNUC__)
#define QVX_HOT [[gnu::hot]]
#else
#define QVX_HOT
#endif

namespace qvx::platform {

#if defined(_WIN32)
using DevHandle = void *;               // a Win32 HANDLE
inline constexpr DevHandle kNoHandle = nullptr;
using SockHandle = std::uintptr_t;      // a Windows Sockets SOCKET
inline constexpr SockHandle kNoSocket = 0;
#else
// Descriptor 0 is a valid descriptor on Linux, so "none" is -1.
using DevHandle = int;
inline constexpr DevHandle kNoHandle = -1;
using SockHandle = int;
inline constexpr SockHandle kNoSocket = -1;
#endif

// ---- handles and time ----------------------------------------------------

// A handle or socket as one number (LinkHandle, WaitItem): -1 for none.
inline std::int64_t handle_number(DevHandle h) {
  if (h == kNoHandle) return -1;
#if defined(_WIN32)
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(h));
#else
  return h;
#endif
}
inline std::int64_t socket_number(SockHandle s) { return s == kNoSocket ? -1 : static_cast<std::int64_t>(s); }

void dev_close(DevHandle h);
void sleep_ms(std::uint32_t ms);
// Monotonic milliseconds, for deadlines that span several waits.
std::uint64_t now_ms();
// The same clock in microseconds, for waits shorter than a millisecond.
std::uint64_t now_us();

// ---- memory --------------------------------------------------------------

// Zero-filled memory of `bytes` straight from the system, whose pages take
// room only once they are touched; null when there is none. For a master's
// state and images, taken once when it is made.
void *pages_take(std::size_t bytes);
void pages_give_back(void *p, std::size_t bytes);

// ---- serial port ---------------------------------------------------------

// A read of a serial port ends this long after a byte no further byte
// follows, unless the caller names another interval (RTU's; ASCII has 1 s).
inline constexpr std::uint32_t kSerialIntervalMs = 100;

// The character on the line: 7 or 8 data bits, parity 'N', 'E' or 'O',
// 1 or 2 stop bits.
struct LineFormat {
  std::uint8_t data_bits = 8;
  char parity = 'N';
  std::uint8_t stop_bits = 1;
  // Bits a character takes on the wire: start, data, parity, stop.
  constexpr std::uint32_t char_bits() const { return 1u + data_bits + (parity == 'N' ? 0u : 1u) + stop_bits; }
};

// The driver's RS-485 direction control: mode 0 leaves the port as the
// system set it (no call is made), 1 RTS on while sending, 2 RTS off while
// sending; the delays around a frame are the driver's, in milliseconds.
struct Rs485 {
  std::uint8_t mode = 0;
  std::uint16_t delay_before_ms = 0;
  std::uint16_t delay_after_ms = 0;
};

// Opens a numbered port whose name the link formed ("COM9", "\\.\COM10").
// Windows opens the name; Linux maps COMn to /dev/ttyS(n-1). Sets `format`
// at `baudrate` and the read/write time-outs. kNoHandle on any failure, and
// then nothing stays open and `*os_error` (when given) has the system's code.
DevHandle serial_open_port(std::uint16_t nport, const char *name, std::uint32_t baudrate,
                           const LineFormat &format = {}, std::int32_t *os_error = nullptr);
// The same on a device path (/dev/ttyUSB0, a pty, "\\.\COM5").
DevHandle serial_open_path(const char *path, std::uint32_t baudrate, const LineFormat &format = {},
                           std::int32_t *os_error = nullptr);
// Sets the character format of an open port, its rate kept: 0, or the
// system's code when the driver does not take it.
std::int32_t serial_set_format(DevHandle h, const LineFormat &format);
// Sets the driver's RS-485 mode (mode 1 or 2; 0 makes no call): 0, or the
// system's code when the driver has no such mode or refuses it.
std::int32_t serial_set_rs485(DevHandle h, const Rs485 &rs485);
// One read of up to `n` bytes that ends when n bytes are in, 100 ms after a
// byte that no further byte follows, or n + 100 ms after it began. Returns the
// count read, 0 on failure or when nothing came.
std::size_t serial_read(DevHandle h, std::uint8_t *buf, std::size_t n);
// One piece of a read that spans several calls: ends when `n` bytes are in,
// `interval_ms` after the last byte (`*last_byte_ms`, 0 while none has come;
// set to the time each piece arrives) or at `deadline_ms` (now_ms's clock).
// Returns the count read.
std::size_t serial_read_until(DevHandle h, std::uint8_t *buf, std::size_t n, std::uint64_t deadline_ms,
                              std::uint64_t *last_byte_ms, std::uint32_t interval_ms = kSerialIntervalMs);
// How fast the reply crosses the line, so that a read can sleep until the
// bytes it still misses can have come instead of waking for every byte.
struct LinePace {
  std::uint32_t char_us = 0;  // one character on the wire; 0: unknown, wake for each byte
  std::uint64_t flow_us = 0;  // (now_us's clock) bytes counted from here come one per char_us at best
  // Bytes the reply is expected to hold from flow_us on: a read that wants
  // fewer (a frame's head) still sleeps until all of them can be in, so one
  // wake-up takes the whole reply. Each read counts its bytes off.
  std::uint32_t expect = 0;
};
// Reads into `buf` (room for `n` bytes) until at least `want` are in, under
// serial_read_until's rules, and takes more, up to `n`, where they are
// there already. With a pace it sleeps while the bytes still missing (or
// the reply's `expect`, when more) cannot all have crossed the wire, a
// slice of at most 25 ms at a time, and after the sleep counts the bytes it
// finds as having come then; it moves `flow_us` to each read. Returns the
// count read.
// A read that fails (not one that runs out of time) leaves the system's
// code in `*os_error` when given.
std::size_t serial_read_paced(DevHandle h, std::uint8_t *buf, std::size_t n, std::size_t want,
                              std::uint64_t deadline_ms, std::uint64_t *last_byte_ms, LinePace &pace,
                              std::uint32_t interval_ms = kSerialIntervalMs, std::int32_t *os_error = nullptr);
// Takes what has come in and not been read, up to `n` bytes, without
// waiting: the count (0 when nothing is there), or -1 when the port failed.
int serial_read_now(DevHandle h, std::uint8_t *buf, std::size_t n);
// Throws away every byte received and not yet read: true when there were any.
bool serial_discard_input(DevHandle h);
// Returns once no byte has come for `quiet_us` since `since_us` (now_us's
// clock), throwing away what comes meanwhile, or at `cap_us` at the latest:
// when the line was last heard (`since_us`, or the time of the last byte).
std::uint64_t serial_wait_quiet(DevHandle h, std::uint64_t since_us, std::uint32_t quiet_us, std::uint64_t cap_us);
// One write of `n` bytes, allowed n + 100 ms: 0 when all went out, the
// system's code when the write failed, -1 when it ran out of time.
std::int32_t serial_write(DevHandle h, const std::uint8_t *data, std::size_t n);

// ---- USB HID -------------------------------------------------------------

// Finds the first present HID interface of the supported device and writes
// its path (NUL-terminated) to `path`. False when there is none or it does
// not fit.
bool hid_find(char *path, std::size_t cap);
DevHandle hid_open(const char *path);
// Sends one 65-byte report, report ID at byte 0.
void hid_write_report(DevHandle h, const std::uint8_t *report, std::size_t n);
// Waits at most `timeout_ms` for one input report and stores it with the
// report ID at byte 0. Returns the number of bytes delivered counting byte 0,
// 0 when no report came.
std::size_t hid_read_report(DevHandle h, std::uint8_t *report, std::size_t cap,
                            std::uint32_t timeout_ms);
// Throws away every input report that is waiting to be read.
void hid_discard_input(DevHandle h);

// ---- TCP sockets ---------------------------------------------------------

// How long a connect may wait for its attempts to end, all of them together.
inline constexpr std::uint32_t kConnectWaitMs = 2000;
// The usual wait of one receive, set on a socket when it connects.
inline constexpr std::uint32_t kRecvWaitMs = 2000;

// Connects to `ip` (dotted IPv4) within a two-second wait and returns the
// socket in blocking mode, or kNoSocket with nothing left open. `last_error`
// takes the socket library's code where the connect records one; `os_error`,
// when given, why it failed (refused, unreachable, the time-out's own code
// when the wait ran out), 0 when it stood.
SockHandle tcp_connect(const char *ip, std::uint16_t port, std::int32_t *last_error, std::int32_t *os_error = nullptr);
enum class Wait : std::uint8_t { Ready, Timeout, Error };
// Waits at most `ms` for the socket to become readable or writable.
Wait sock_wait(SockHandle s, bool for_write, std::uint32_t ms);
// One send/recv call. send: count sent (0 when the socket takes nothing
// now; it never blocks) or -1. recv: count, 0 when the peer closed the
// connection, -1 on error. send never raises a signal.
int sock_send(SockHandle s, const std::uint8_t *data, int n);
int sock_recv(SockHandle s, std::uint8_t *buf, int n);
// The same calls when the socket is likely ready already: they never wait,
// and give kNotReady when they would have to. A platform without such calls
// always gives kNotReady, and the caller waits and calls the above.
inline constexpr int kNotReady = -2;
int sock_send_now(SockHandle s, const std::uint8_t *data, int n);
int sock_recv_now(SockHandle s, std::uint8_t *buf, int n);
// One receive of up to `n` bytes that waits at most `ms` for the first of
// them, in a single call where the platform can: the count, 0 when the peer
// closed, -1 on error, kNotReady when nothing came in time (ms 0: nothing
// there now), kInterrupted when a signal cut the wait short (the caller
// waits on for what is left of its own limit). The limit stays set on the
// socket, so the next receive with the same `ms` costs nothing more.
inline constexpr int kInterrupted = -3;
// The receive limit last set on a socket: set again only when a receive
// asks for another (rare: a reply that comes in pieces, another reply
// time-out). Each connection keeps its own.
struct RecvLimit {
  SockHandle fd = kNoSocket;
  std::uint32_t ms = 0;
};
int sock_recv_within(SockHandle s, std::uint8_t *buf, int n, std::uint32_t ms, RecvLimit &limit);
// The calling thread's last socket error code (errno / WSAGetLastError).
std::int32_t sock_last_error();
// Closes the socket and releases the socket library start-up made for it.
void sock_release(SockHandle s);

// ---- host names and UDP --------------------------------------------------

enum class Net : std::uint8_t { Stream, Datagram };
// Looks `host` up (a name, or an IPv4 or IPv6 literal) and connects a socket
// of `kind` to the addresses it gives, in the resolver's order, until one
// takes it. A stream connect waits at most two seconds for all the addresses
// together; a datagram socket only fixes its peer and does not wait. The
// lookup's own time is the system resolver's. kNoSocket when nothing
// resolves or connects, with nothing left open; `last_error` takes the
// resolver's or the socket library's code for the last failure. A stream
// connect's two seconds count from the end of the lookup; `deadline_ms`,
// when given, takes when they end, for a handshake that must end by then
// too. `os_error`, when given, takes the system's code for a connect that
// failed once the name was found (refused, unreachable, the time-out's own
// code when the wait ran out), 0 otherwise.
SockHandle net_connect(const char *host, std::uint16_t port, Net kind, std::int32_t *last_error,
                       std::uint64_t *deadline_ms = nullptr, std::int32_t *os_error = nullptr);
// One datagram on a connected datagram socket. send: `n` when it went out
// (it never waits for the peer), -1 otherwise. recv, once sock_wait found
// the socket readable: the datagram's length, cut to `n` when it is longer;
// kNotReady when the datagram that woke the wait is gone again; -1 on an
// error (such as the peer's port refusing an earlier datagram).
int dgram_send(SockHandle s, const std::uint8_t *data, int n);
int dgram_recv(SockHandle s, std::uint8_t *buf, int n);

// ---- waiting on many links at once ---------------------------------------

// One link to wait on: a socket, or a serial port or device handle.
struct WaitItem {
  std::int64_t handle = -1;  // SockHandle or DevHandle, as LinkHandle gives it
  bool socket = false;
  bool ready = false;        // set: something came in, or the link failed
};
// Items one wait takes at most.
inline constexpr std::size_t kMaxWaitItems = 1024;
// Waits at most `ms` until any of the items (n <= kMaxWaitItems) has
// something to read or has failed, and marks those. The number marked, 0
// when the wait ran out, -1 on an error of the wait itself.
int wait_readable(WaitItem *items, std::size_t n, std::uint32_t ms);

}  // namespace qvx::platform

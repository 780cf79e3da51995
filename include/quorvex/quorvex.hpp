// Quorvex: a Modbus master. Connect to one device, poll blocks of registers
// into the register image with two calls per read, read typed values out of
// the image, and write registers and typed values back.
//
// Every Quorvex object works on one process-wide master state: objects hold
// nothing, and what one sets (link, word order, register image) all others
// see. Use the master from one thread at a time.
//
// Every QuorvexMaster object is a whole master of its own (link, read
// phases, images, counters): many devices from one thread, collected in the
// order their replies come with QuorvexMaster::WaitAny.
#pragma once

#include <stdint.h>  // the unqualified uint16_t and friends used below

#include <cstdint>

#include "quorvex/export.h"
#include "quorvex/types.h"

namespace QuorvexNET {

// Why the last operation that talked to a link ended as it did (LastReason).
// The numbers are part of the interface and are never renumbered.
enum class Reason : std::uint8_t {
  Ok = 0,
  NoLink = 1,      // nothing connected, or the link was closed earlier
  SendFailed = 2,  // the request did not all go out
  Timeout = 3,     // no complete reply within the limit
  Closed = 4,      // the peer closed or reset the connection during this call
  BadFrame = 5,    // bad CRC, length, byte count, echo, unit or structure
  Exception = 6,   // the device answered with an exception reply (LastException has its code)
  Refused = 7,     // the arguments were refused before anything was sent: limits, past the image, null
  NotFound = 8,    // a connect found no such port, device or listener, or could not open it
                   // (on UDP the poll finds it: the peer's port refused the datagram)
  Tls = 9,         // the TLS handshake or a certificate check failed, or the secure channel
                   // did (an alert, a record that does not open); LastTlsError says which
};

class QUORVEX_API Quorvex {
 public:
  Quorvex() noexcept = default;

  // ---- links: 1 = connected and selected, 0 = failed ----
  // Modbus RTU on serial port COMn at `baudrate`, 8N1 unless SetLineFormat
  // said otherwise; on POSIX COMn is /dev/ttyS(n-1).
  uint16_t ConnectPort(uint16_t nport, uint32_t baudrate) noexcept;
  // Modbus RTU on a serial device path (/dev/ttyUSB0, a pty), as ConnectPort.
  uint16_t ConnectPortPath(const char *path, uint32_t baudrate) noexcept;
  // Modbus TCP to a server at a dotted IPv4 address, within two seconds.
  uint16_t ConnectIP(const char *ip, uint16_t port) noexcept;
  // Modbus TCP to a host name or an IPv4 or IPv6 literal ("plc.local",
  // "::1"), trying each address it resolves to within two seconds in all.
  uint16_t ConnectHost(const char *host, uint16_t port) noexcept;
  // Modbus RTU frames (unit, CRC) over a TCP connection, as a serial-to-Ethernet
  // converter in transparent mode carries them; host as for ConnectHost.
  uint16_t ConnectRtuOverTcp(const char *host, uint16_t port) noexcept;
  // Modbus over UDP: one request datagram, one reply datagram; host as for
  // ConnectHost. UDP has no handshake, so this only fixes the peer.
  uint16_t ConnectUDP(const char *host, uint16_t port) noexcept;
  // Modbus/TCP Security: Modbus TCP inside TLS 1.2 or 1.3; host as for
  // ConnectHost (802 is the usual port). The server's certificate must come
  // from the CA in `cafile` and be for `host` (a DNS name, or an address
  // matched as one); the client's certificate (which carries its role) and
  // key are presented. All three files are PEM; one that cannot be used
  // gives 0 with Refused before anything changes. The TCP connect and the
  // handshake share one two-second limit (SetReplyTimeout does not change
  // it). A failed handshake or check gives 0 with Tls. Disconnect sends
  // close_notify. Without TLS built in (Windows), 0 with Refused.
  uint16_t ConnectTLS(const char *host, uint16_t port, const char *cafile, const char *certfile,
                      const char *keyfile) noexcept;
  // Modbus ASCII (':', hex, LRC, CR LF) on a serial device path, as
  // ConnectPortPath sets the line up, and over a TCP connection (host as
  // for ConnectHost). The same reply rules as RTU frames.
  uint16_t ConnectAsciiPath(const char *path, uint32_t baudrate) noexcept;
  uint16_t ConnectAsciiOverTcp(const char *host, uint16_t port) noexcept;
  // The supported USB HID device (vendor 0x1867, product 0x1459), the first
  // one present.
  uint16_t ConnectUSB() noexcept;
  // Closes the held serial port or USB device and the held TCP socket, and
  // forgets all the connection held (bytes taken in, transaction ids).
  void Disconnect() noexcept;
  // The operating system's handle of the link in use: the socket, or the
  // serial port's or USB device's descriptor (on Windows the SOCKET or
  // HANDLE); -1 when none is held. For callers that wait in an event loop
  // of their own.
  int64_t LinkHandle() noexcept;
  // Milliseconds until the limit of a read that waits for its reply passes
  // (counted from when its request went out), 0 when it has passed or the
  // reply can be collected without a wait, -1 when no read waits.
  int32_t ReplyTimeLeft() noexcept;

  // ---- the serial line's settings: kept for every serial connect, applied at once to a held port ----
  // 7 or 8 data bits, parity 'N', 'E' or 'O', 1 or 2 stop bits (8, 'N', 1 at
  // load): 1 applied, 0 refused with nothing changed (out of range, or the
  // driver did not take it: LastOsError says why).
  uint16_t SetLineFormat(uint8_t databits, char parity, uint8_t stopbits) noexcept;
  // The driver's RS-485 direction control: mode 0 (at load) leaves the port
  // as the system set it and makes no call, 1 RTS on while sending, 2 RTS off
  // while sending (active-low transceivers); the delays before and after a
  // frame are the driver's (Windows: mode 1 without delays, RTS toggle). 1
  // applied, 0 refused with nothing changed (LastOsError: the system's
  // reason, such as a port or adapter without the mode). A serial connect
  // that cannot apply a mode asked for fails.
  uint16_t SetRS485(uint8_t mode, uint16_t delay_before_ms, uint16_t delay_after_ms) noexcept;
  // After a broadcast (unit 0 on RTU and ASCII frames), how long a write
  // waits, once its request has left, for the devices to carry it out: 100
  // ms at load.
  void SetTurnaround(uint16_t ms) noexcept;

  // ---- the two-call read ----
  // Call repeatedly with the same arguments: 0 = request sent, 2 = reply
  // stored in the image, 1 = nothing stored by this call. Only the exact
  // reply to this request is stored; a collecting call for another block
  // stores nothing and gives the read up. A device that refuses the table
  // (exception 01 or 02) switches between holding (3) and input (4)
  // registers.
  uint16_t RefreshRead(uint16_t adr, uint16_t startreg, uint16_t regscnt) noexcept;
  // The function code the next read sends: 3 (holding registers) or 4 (input
  // registers); anything else is ignored, and so is a call while a read is
  // collecting its reply. After a read that stored its reply, the table it
  // used; after the device refused the table, the other one. Connects set 3.
  void SetReadCmd(uint8_t fc) noexcept;
  uint8_t GetReadCmd() noexcept;

  // ---- device writes: 2 = acknowledged, 1 or 0 = failed; the image is not changed ----
  // The function code a write of one register sends (WriteReg, WriteBit,
  // WriteMaskReg, WriteRegs and UpdateRegs of 1): 6 at load, or 16 for
  // devices that take only "write multiple registers"; anything else is
  // ignored. Two or more registers always go with 16; connects keep it; the
  // USB device's own reports do not carry it.
  void SetWriteCmd(uint8_t fc) noexcept;
  uint8_t GetWriteCmd() noexcept;
  uint16_t WriteReg(uint8_t adr, uint16_t numreg, uint16_t rval) noexcept;
  uint16_t WriteRegs(uint8_t adr, uint16_t numreg, uint16_t regscnt, const uint16_t *prvals) noexcept;
  // Sends image words numreg .. numreg + regscnt - 1.
  uint16_t UpdateRegs(uint8_t adr, uint16_t numreg, uint16_t regscnt) noexcept;
  uint16_t WriteULong(uint8_t adr, uint16_t numreg, uint32_t uval) noexcept;
  uint16_t WriteFloat(uint8_t adr, uint16_t numreg, float fval) noexcept;
  uint16_t WriteDouble(uint8_t adr, uint16_t numreg, double dval) noexcept;
  // Read-modify-write of the image's copy of the register.
  uint16_t WriteBit(uint8_t adr, uint16_t numreg, uint8_t numbit, uint8_t bval) noexcept;
  uint16_t WriteMaskReg(uint8_t adr, uint16_t numreg, uint16_t mask, uint16_t rval) noexcept;

  // ---- coils, discrete inputs and what the device does itself (not over USB) ----
  // Each leaves LastReason, LastException and the counters as the register
  // operations do; over USB each is refused (Refused), sending nothing.
  // Two-call reads of `count` (1..2000) coils (function code 1) or discrete
  // inputs (2) into the bit image, with results as RefreshRead's. Each has
  // its own phase, apart from RefreshRead's, and both calls take the same
  // arguments (a collecting call with others gives 1 and starts over). On a
  // serial line a sending call gives 1 (Refused), sending nothing, while
  // another read still waits for its reply.
  uint16_t RefreshCoils(uint16_t adr, uint16_t start, uint16_t count) noexcept;
  uint16_t RefreshInputs(uint16_t adr, uint16_t start, uint16_t count) noexcept;
  // 2 = acknowledged with the exact echo, 1 = exception or no acknowledgement,
  // 0 = nothing sent (no link, bad arguments). The images are not changed.
  // Coil n on (v nonzero, 0xFF00) or off (0x0000), function code 5.
  uint16_t WriteCoil(uint8_t adr, uint16_t n, uint8_t v) noexcept;
  // `count` (1..1968) coils from `start`, function code 15; `bits` holds
  // (count + 7) / 8 bytes packed LSB first, as on the wire.
  uint16_t WriteCoils(uint8_t adr, uint16_t start, uint16_t count, const uint8_t *bits) noexcept;
  // The device sets register numreg to (value AND andmask) OR (ormask AND NOT
  // andmask), function code 22.
  uint16_t WriteMaskRegDevice(uint8_t adr, uint16_t numreg, uint16_t andmask, uint16_t ormask) noexcept;
  // Writes wcount (1..121) registers from prvals at wstart and reads rcount
  // (1..125) from rstart into the image, in one exchange (function code 23):
  // 2 = stored, 1 = exception or no usable reply, 0 = nothing sent.
  uint16_t ReadWriteRegs(uint8_t adr, uint16_t rstart, uint16_t rcount, uint16_t wstart, uint16_t wcount,
                         const uint16_t *prvals) noexcept;
  // The device identification (function code 43 / 14) as "key=value" lines
  // (VendorName=..., ProductCode=..., MajorMinorRevision=..., and whatever
  // else the device offers; bytes other than printable ASCII as \xNN), NUL-
  // terminated in buf: 2 = read, 1 = exception, no or a malformed reply, or
  // more text than bufsize holds (Refused), 0 = nothing sent. buf is empty
  // unless 2.
  uint16_t ReadDeviceId(uint8_t adr, char *buf, uint16_t bufsize) noexcept;
  // Report server id (function code 17): the reply's bytes after its byte
  // count in buf, their number in *len: 2 = read, 1 = exception, no or a
  // malformed reply, or more bytes than bufsize (Refused; *len says how many),
  // 0 = nothing sent. *len is 0 otherwise.
  uint16_t ReportServerId(uint8_t adr, uint8_t *buf, uint16_t bufsize, uint16_t *len) noexcept;

  // Broadcast: on RTU and ASCII frames (a serial line, RTU or ASCII over TCP)
  // unit 0 is every device. A write to it (5, 6, 15, 16, 22 and the typed
  // writes) is sent, waits the turnaround delay and gives 2 with Ok, as no
  // device answers; anything that reads gives its nothing-sent result with
  // Refused. On TCP and UDP unit 0 is an address like any other.

  // ---- why: the outcome of the last operation that talked to a link ----
  // (connects, the reads, the device writes and exchanges, Disconnect; the
  // local image accessors leave it alone). A Reason number; a sending RefreshRead that
  // sent gives Ok, a collecting one still waiting on TCP gives Timeout.
  uint8_t LastReason() noexcept;
  // The code of that operation's exception reply (1 illegal function,
  // 2 illegal data address, ...), 0 when it got none.
  uint8_t LastException() noexcept;
  // A short static text of the last TLS failure since the last ConnectTLS
  // ("certificate has expired", "host name mismatch", "unknown CA", "no
  // client certificate accepted", "protocol version", "stream truncated",
  // "cannot read the key file", ...), "" when there was none.
  const char *LastTlsError() noexcept;
  // The operating system's error code behind that operation's failure
  // (errno; GetLastError or WSAGetLastError on Windows): an open, the line's
  // settings, SetRS485, a network connect (refused, unreachable, ETIMEDOUT
  // when no answer came in time; 0 for a name that was not found), a send
  // or receive that failed. 0 when it succeeded or failed for another reason.
  int32_t LastOsError() noexcept;
  // Short English phrases, static strings: "no reply in time", "illegal data
  // address"; "unknown reason" and "unknown exception" for other numbers.
  static const char *ReasonText(uint8_t reason) noexcept;
  static const char *ExceptionText(uint8_t code) noexcept;
  // Every frame sent and received goes to `fn` (see QuorvexTraceFn); null
  // turns the trace off. Process-wide, like the rest of the master state.
  void SetTrace(QuorvexTraceFn fn, void *user) noexcept;
  // The counters since the last connect that succeeded.
  void GetCounters(QuorvexCounters *out) noexcept;
  void ResetCounters() noexcept;
  // How long a reply may take. 0 (at load; connects leave it alone): each
  // link's own limits, two seconds for a reply on TCP, RTU over TCP and
  // UDP, N + 100 ms for an N-byte reply on a serial line (N character times
  // where a character takes longer than 1 ms), 1 s for a USB
  // report. Otherwise `ms` in their place; on a serial line an RTU reply
  // still ends 100 ms after its last byte, an ASCII reply 1 s after its last
  // character.
  void SetReplyTimeout(uint16_t ms) noexcept;
  // Off (at load; connects leave it alone): every write keeps its original
  // pacing, a 100 ms pause before a TCP write looks for its acknowledgement,
  // and an RTU write that reads on until the line is quiet for 100 ms. On:
  // a write takes its acknowledgement as soon as the whole of it is in (on
  // RTU the 8-byte echo or the 5-byte exception frame), with the same checks
  // and time-out limits.
  void SetQuickWrites(bool on) noexcept;
  // Whether the line copies every request back (an RS-485 adapter that
  // hears itself, some converters), on the links with RTU frames. 0 (at
  // load, and after every connect): learn it from the replies, 1: the line
  // echoes, 2: it never does; other values are ignored. On a line that
  // echoes, the copy of a coil, register or mask write (function codes 5, 6,
  // 22: their acknowledgement is the request's own bytes) is the echo, and
  // only a second copy within the reply limit acknowledges the write; an
  // exception after the echo is the device's. Learned: a copy ahead of the
  // reply to a read or to a 15, 16 or 23 request shows an echo; such a
  // reply without one shows a clean line. While it is not known, a lone
  // copy of a 5, 6 or 22 request reads as its acknowledgement (quick), or
  // as the echo when another frame follows it before the line falls quiet
  // (paced): learn the line first (a read does) where that matters.
  void SetLineEcho(uint8_t mode) noexcept;
  // 0 not known yet, 1 the line echoes, 2 it is clean: as set, or learned.
  uint8_t GetLineEcho() noexcept;

  // ---- local access to the register image (no I/O) ----
  // Word order of 32/64-bit values: nonzero (the default) puts the high word
  // first; a double then lies as w1 w0 w3 w2. 0 puts the low word first.
  void TransTwoRegs(uint16_t trans) noexcept;
  uint16_t GetReg(uint16_t numreg) noexcept;
  void SetReg(uint16_t numreg, uint16_t rval) noexcept;
  uint8_t GetBit(uint16_t numreg, uint8_t numbit) noexcept;
  void SetBit(uint16_t numreg, uint8_t numbit, uint8_t bval) noexcept;
  uint16_t GetMaskReg(uint16_t numreg, uint16_t mask) noexcept;
  void SetMaskReg(uint16_t numreg, uint16_t mask, uint16_t rval) noexcept;
  uint32_t GetULong(uint16_t numreg) noexcept;
  void SetULong(uint16_t numreg, uint32_t uval) noexcept;
  float GetFloat(uint16_t numreg) noexcept;
  void SetFloat(uint16_t numreg, float fval) noexcept;
  double GetDouble(uint16_t numreg) noexcept;
  void SetDouble(uint16_t numreg, double dval) noexcept;

  // ---- local access to the bit image: 65,535 coils and 65,535 discrete inputs ----
  // 1 or 0; 0 past the image, where SetCoil changes nothing.
  uint8_t GetCoil(uint16_t n) noexcept;
  void SetCoil(uint16_t n, uint8_t v) noexcept;
  uint8_t GetInput(uint16_t n) noexcept;
};

}  // namespace QuorvexNET

namespace qvx {
struct MasterState;
}

namespace QuorvexNET {

// A whole master of its own: every operation of Quorvex, with the same
// names, arguments, results and timing, on this object's link, read phases,
// images, counters and settings alone. Nothing is shared between masters,
// so different masters may be used from different threads at once (one
// master from one thread at a time).
//
// Its memory is taken in the constructor and nowhere else: the images'
// pages become resident only as they are used. If the constructor cannot
// get it, every operation gives 0 or 1 (getters 0) and LastReason gives
// Refused. Move-only: a moved-from master has no link and behaves so. The
// destructor disconnects.
class QUORVEX_API QuorvexMaster {
 public:
  QuorvexMaster() noexcept;
  ~QuorvexMaster();
  QuorvexMaster(QuorvexMaster &&other) noexcept;
  QuorvexMaster &operator=(QuorvexMaster &&other) noexcept;
  QuorvexMaster(const QuorvexMaster &) = delete;
  QuorvexMaster &operator=(const QuorvexMaster &) = delete;

  // Of `masters` (null entries are passed over), the index of one whose read
  // waits for its reply and can be collected without blocking: its reply is
  // in, its link failed, or its own reply limit, counted from when its
  // request went out, has passed. Its next collecting call (RefreshRead,
  // RefreshCoils or RefreshInputs with the same arguments) waits for
  // nothing: a passed limit gives 1 with Timeout at once and ends the read.
  // -1 when none became ready within `timeout_ms`, -2 when none of them has
  // a read waiting (so a loop `while ((i = WaitAny(...)) >= 0)` collects a
  // whole cycle). One system call takes in all the replies that came
  // together. Masters that can collect are named in turn, each look
  // beginning after the one the last call named.
  static int32_t WaitAny(QuorvexMaster *const *masters, uint16_t n, uint32_t timeout_ms) noexcept;

  uint16_t ConnectPort(uint16_t nport, uint32_t baudrate) noexcept;
  uint16_t ConnectPortPath(const char *path, uint32_t baudrate) noexcept;
  uint16_t ConnectIP(const char *ip, uint16_t port) noexcept;
  uint16_t ConnectHost(const char *host, uint16_t port) noexcept;
  uint16_t ConnectRtuOverTcp(const char *host, uint16_t port) noexcept;
  uint16_t ConnectUDP(const char *host, uint16_t port) noexcept;
  uint16_t ConnectTLS(const char *host, uint16_t port, const char *cafile, const char *certfile,
                      const char *keyfile) noexcept;
  uint16_t ConnectAsciiPath(const char *path, uint32_t baudrate) noexcept;
  uint16_t ConnectAsciiOverTcp(const char *host, uint16_t port) noexcept;
  uint16_t ConnectUSB() noexcept;
  void Disconnect() noexcept;
  int64_t LinkHandle() noexcept;
  int32_t ReplyTimeLeft() noexcept;
  uint16_t SetLineFormat(uint8_t databits, char parity, uint8_t stopbits) noexcept;
  uint16_t SetRS485(uint8_t mode, uint16_t delay_before_ms, uint16_t delay_after_ms) noexcept;
  void SetTurnaround(uint16_t ms) noexcept;

  uint16_t RefreshRead(uint16_t adr, uint16_t startreg, uint16_t regscnt) noexcept;
  void SetReadCmd(uint8_t fc) noexcept;
  uint8_t GetReadCmd() noexcept;
  void SetWriteCmd(uint8_t fc) noexcept;
  uint8_t GetWriteCmd() noexcept;
  uint16_t RefreshCoils(uint16_t adr, uint16_t start, uint16_t count) noexcept;
  uint16_t RefreshInputs(uint16_t adr, uint16_t start, uint16_t count) noexcept;

  uint16_t WriteReg(uint8_t adr, uint16_t numreg, uint16_t rval) noexcept;
  uint16_t WriteRegs(uint8_t adr, uint16_t numreg, uint16_t regscnt, const uint16_t *prvals) noexcept;
  uint16_t UpdateRegs(uint8_t adr, uint16_t numreg, uint16_t regscnt) noexcept;
  uint16_t WriteULong(uint8_t adr, uint16_t numreg, uint32_t uval) noexcept;
  uint16_t WriteFloat(uint8_t adr, uint16_t numreg, float fval) noexcept;
  uint16_t WriteDouble(uint8_t adr, uint16_t numreg, double dval) noexcept;
  uint16_t WriteBit(uint8_t adr, uint16_t numreg, uint8_t numbit, uint8_t bval) noexcept;
  uint16_t WriteMaskReg(uint8_t adr, uint16_t numreg, uint16_t mask, uint16_t rval) noexcept;
  uint16_t WriteCoil(uint8_t adr, uint16_t n, uint8_t v) noexcept;
  uint16_t WriteCoils(uint8_t adr, uint16_t start, uint16_t count, const uint8_t *bits) noexcept;
  uint16_t WriteMaskRegDevice(uint8_t adr, uint16_t numreg, uint16_t andmask, uint16_t ormask) noexcept;
  uint16_t ReadWriteRegs(uint8_t adr, uint16_t rstart, uint16_t rcount, uint16_t wstart, uint16_t wcount,
                         const uint16_t *prvals) noexcept;
  uint16_t ReadDeviceId(uint8_t adr, char *buf, uint16_t bufsize) noexcept;
  uint16_t ReportServerId(uint8_t adr, uint8_t *buf, uint16_t bufsize, uint16_t *len) noexcept;

  uint8_t LastReason() noexcept;
  uint8_t LastException() noexcept;
  const char *LastTlsError() noexcept;
  int32_t LastOsError() noexcept;
  static const char *ReasonText(uint8_t reason) noexcept;
  static const char *ExceptionText(uint8_t code) noexcept;
  void SetTrace(QuorvexTraceFn fn, void *user) noexcept;
  void GetCounters(QuorvexCounters *out) noexcept;
  void ResetCounters() noexcept;
  void SetReplyTimeout(uint16_t ms) noexcept;
  void SetQuickWrites(bool on) noexcept;
  void SetLineEcho(uint8_t mode) noexcept;
  uint8_t GetLineEcho() noexcept;

  void TransTwoRegs(uint16_t trans) noexcept;
  uint16_t GetReg(uint16_t numreg) noexcept;
  void SetReg(uint16_t numreg, uint16_t rval) noexcept;
  uint8_t GetBit(uint16_t numreg, uint8_t numbit) noexcept;
  void SetBit(uint16_t numreg, uint8_t numbit, uint8_t bval) noexcept;
  uint16_t GetMaskReg(uint16_t numreg, uint16_t mask) noexcept;
  void SetMaskReg(uint16_t numreg, uint16_t mask, uint16_t rval) noexcept;
  uint32_t GetULong(uint16_t numreg) noexcept;
  void SetULong(uint16_t numreg, uint32_t uval) noexcept;
  float GetFloat(uint16_t numreg) noexcept;
  void SetFloat(uint16_t numreg, float fval) noexcept;
  double GetDouble(uint16_t numreg) noexcept;
  void SetDouble(uint16_t numreg, double dval) noexcept;

  uint8_t GetCoil(uint16_t n) noexcept;
  void SetCoil(uint16_t n, uint8_t v) noexcept;
  uint8_t GetInput(uint16_t n) noexcept;

 private:
  qvx::MasterState *state_ = nullptr;  // null: no memory, or moved from
};

}  // namespace QuorvexNET

/* Quorvex C interface: one function per operation of QuorvexNET::Quorvex,
 * named qvx_<Operation>, with the same parameters and results. Every call
 * works on the one process-wide master state, so no handle is passed.
 * Use the master from one thread at a time.
 *
 * A qvx_master is a master of its own (QuorvexNET::QuorvexMaster): made with
 * qvx_master_new, freed with qvx_master_free, and every qvx_<Operation> has
 * a qvx_master_<Operation> that takes it first, with the same meaning. A
 * null qvx_master gives 0 or 1 (getters 0) and does nothing. */
#ifndef QUORVEX_QUORVEX_H
#define QUORVEX_QUORVEX_H

#include <stdint.h>

#include "quorvex/export.h"
#include "quorvex/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- links: 1 = connected and selected, 0 = failed ---- */
/* Modbus RTU on serial port COMn at baudrate, 8N1 unless qvx_SetLineFormat said otherwise;
 * on POSIX COMn is /dev/ttyS(n-1). */
QUORVEX_API uint16_t qvx_ConnectPort(uint16_t nport, uint32_t baudrate);
/* Modbus RTU on a serial device path (/dev/ttyUSB0, a pty), as qvx_ConnectPort. */
QUORVEX_API uint16_t qvx_ConnectPortPath(const char *path, uint32_t baudrate);
/* Modbus TCP to a server at a dotted IPv4 address, within two seconds. */
QUORVEX_API uint16_t qvx_ConnectIP(const char *ip, uint16_t port);
/* Modbus TCP to a host name or an IPv4 or IPv6 literal, within two seconds for all its addresses. */
QUORVEX_API uint16_t qvx_ConnectHost(const char *host, uint16_t port);
/* Modbus RTU frames (unit, CRC) over a TCP connection; host as for qvx_ConnectHost. */
QUORVEX_API uint16_t qvx_ConnectRtuOverTcp(const char *host, uint16_t port);
/* Modbus over UDP, one datagram each way; host as for qvx_ConnectHost. Only fixes the peer. */
QUORVEX_API uint16_t qvx_ConnectUDP(const char *host, uint16_t port);
/* Modbus/TCP Security: Modbus TCP inside TLS, the server checked against cafile and host, the
 * client's certificate and key presented (PEM files); TCP connect and handshake within two seconds. */
QUORVEX_API uint16_t qvx_ConnectTLS(const char *host, uint16_t port, const char *cafile, const char *certfile,
                                    const char *keyfile);
/* Modbus ASCII on a serial device path (as qvx_ConnectPortPath), and over TCP. */
QUORVEX_API uint16_t qvx_ConnectAsciiPath(const char *path, uint32_t baudrate);
QUORVEX_API uint16_t qvx_ConnectAsciiOverTcp(const char *host, uint16_t port);
/* The supported USB HID device (vendor 0x1867, product 0x1459), the first one present. */
QUORVEX_API uint16_t qvx_ConnectUSB(void);
/* Closes the held serial port or USB device and the held TCP socket. */
QUORVEX_API void qvx_Disconnect(void);
/* The OS handle of the link in use (socket or descriptor; SOCKET or HANDLE on Windows), -1 none. */
QUORVEX_API int64_t qvx_LinkHandle(void);
/* ms until the limit of a read waiting for its reply passes, 0 passed or reply in, -1 none waits. */
QUORVEX_API int32_t qvx_ReplyTimeLeft(void);

/* ---- the serial line: kept for every serial connect, applied at once to a held port ---- */
/* 7 or 8 data bits, parity 'N', 'E' or 'O', 1 or 2 stop bits (8N1 at load): 1 applied,
 * 0 refused with nothing changed (qvx_LastOsError: the driver's reason). */
QUORVEX_API uint16_t qvx_SetLineFormat(uint8_t databits, char parity, uint8_t stopbits);
/* RS-485 direction: 0 no call (at load), 1 RTS on while sending, 2 RTS off while sending;
 * the driver's delays. 1 applied, 0 refused (qvx_LastOsError: the system's reason). */
QUORVEX_API uint16_t qvx_SetRS485(uint8_t mode, uint16_t delay_before_ms, uint16_t delay_after_ms);
/* After a broadcast write (unit 0 on RTU and ASCII frames), the wait before the next request: 100 ms at load. */
QUORVEX_API void qvx_SetTurnaround(uint16_t ms);

/* ---- the two-call read: 0 = request sent, 2 = reply stored, 1 = nothing stored ---- */
QUORVEX_API uint16_t qvx_RefreshRead(uint16_t adr, uint16_t startreg, uint16_t regscnt);
/* Function code of the next read: 3 holding, 4 input registers; others and calls
 * while a read is collecting are ignored. */
QUORVEX_API void qvx_SetReadCmd(uint8_t fc);
QUORVEX_API uint8_t qvx_GetReadCmd(void);
/* Function code of a one-register write: 6 (at load) or 16; others are
 * ignored. Two or more registers always go with 16. */
QUORVEX_API void qvx_SetWriteCmd(uint8_t fc);
QUORVEX_API uint8_t qvx_GetWriteCmd(void);

/* ---- device writes: 2 = acknowledged, 1 or 0 = failed; the image is not changed ---- */
QUORVEX_API uint16_t qvx_WriteReg(uint8_t adr, uint16_t numreg, uint16_t rval);
/* prvals points to at least regscnt values. */
QUORVEX_API uint16_t qvx_WriteRegs(uint8_t adr, uint16_t numreg, uint16_t regscnt,
                                   const uint16_t *prvals);
QUORVEX_API uint16_t qvx_UpdateRegs(uint8_t adr, uint16_t numreg, uint16_t regscnt);
QUORVEX_API uint16_t qvx_WriteULong(uint8_t adr, uint16_t numreg, uint32_t uval);
QUORVEX_API uint16_t qvx_WriteFloat(uint8_t adr, uint16_t numreg, float fval);
QUORVEX_API uint16_t qvx_WriteDouble(uint8_t adr, uint16_t numreg, double dval);
QUORVEX_API uint16_t qvx_WriteBit(uint8_t adr, uint16_t numreg, uint8_t numbit, uint8_t bval);
QUORVEX_API uint16_t qvx_WriteMaskReg(uint8_t adr, uint16_t numreg, uint16_t mask, uint16_t rval);

/* ---- coils, discrete inputs and what the device does itself (not over USB) ---- */
/* Two-call reads of 1..2000 bits into the bit image, results as qvx_RefreshRead's. */
QUORVEX_API uint16_t qvx_RefreshCoils(uint16_t adr, uint16_t start, uint16_t count);
QUORVEX_API uint16_t qvx_RefreshInputs(uint16_t adr, uint16_t start, uint16_t count);
/* 2 = acknowledged with the exact echo, 1 = exception or none, 0 = nothing sent. */
QUORVEX_API uint16_t qvx_WriteCoil(uint8_t adr, uint16_t n, uint8_t v);
/* bits holds (count + 7) / 8 bytes, packed LSB first. */
QUORVEX_API uint16_t qvx_WriteCoils(uint8_t adr, uint16_t start, uint16_t count, const uint8_t *bits);
QUORVEX_API uint16_t qvx_WriteMaskRegDevice(uint8_t adr, uint16_t numreg, uint16_t andmask, uint16_t ormask);
/* prvals points to at least wcount values; the read part goes into the image. */
QUORVEX_API uint16_t qvx_ReadWriteRegs(uint8_t adr, uint16_t rstart, uint16_t rcount, uint16_t wstart,
                                       uint16_t wcount, const uint16_t *prvals);
/* "key=value" lines, NUL-terminated, in buf of bufsize bytes; buf is empty unless 2. */
QUORVEX_API uint16_t qvx_ReadDeviceId(uint8_t adr, char *buf, uint16_t bufsize);
/* Function code 17: the reply's bytes after its byte count in buf, their number in *len;
 * 2 read, 1 exception, bad reply or bufsize too small (Refused, *len the size), 0 nothing sent. */
QUORVEX_API uint16_t qvx_ReportServerId(uint8_t adr, uint8_t *buf, uint16_t bufsize, uint16_t *len);
/* ---- why the last operation that talked to a link ended as it did ---- */
/* Reason numbers: 0 Ok, 1 NoLink, 2 SendFailed, 3 Timeout, 4 Closed, 5 BadFrame,
 * 6 Exception, 7 Refused, 8 NotFound, 9 Tls (QuorvexNET::Reason). */
QUORVEX_API uint8_t qvx_LastReason(void);
/* The exception code of that operation's exception reply, 0 for none. */
QUORVEX_API uint8_t qvx_LastException(void);
/* A short static text of the last TLS failure since the last qvx_ConnectTLS, "" when none. */
QUORVEX_API const char *qvx_LastTlsError(void);
/* The operating system's error code behind that operation's failure (errno, GetLastError), 0 none. */
QUORVEX_API int32_t qvx_LastOsError(void);
/* Short English phrases, static strings. */
QUORVEX_API const char *qvx_ReasonText(uint8_t reason);
QUORVEX_API const char *qvx_ExceptionText(uint8_t code);
/* Every frame sent and received goes to fn; NULL turns the trace off. */
QUORVEX_API void qvx_SetTrace(QuorvexTraceFn fn, void *user);
/* The counters since the last connect that succeeded. */
QUORVEX_API void qvx_GetCounters(QuorvexCounters *out);
QUORVEX_API void qvx_ResetCounters(void);
/* 0: each link's own reply limits (2 s TCP, RTU over TCP and UDP, N + 100 ms RTU on a line,
   1 s USB); else ms in their place. */
QUORVEX_API void qvx_SetReplyTimeout(uint16_t ms);
/* Nonzero: writes take their acknowledgement as soon as it is complete; 0 (at load): the original pacing. */
QUORVEX_API void qvx_SetQuickWrites(int on);
/* RTU frames: 0 learn whether the line copies requests back (at load and after every connect),
   1 it does, 2 it never does. */
QUORVEX_API void qvx_SetLineEcho(uint8_t mode);
/* 0 not known yet, 1 the line echoes, 2 it is clean. */
QUORVEX_API uint8_t qvx_GetLineEcho(void);

/* ---- local access to the register image (no I/O) ---- */
/* Nonzero (the default): high word first, a double as w1 w0 w3 w2; 0: low word first. */
QUORVEX_API void qvx_TransTwoRegs(uint16_t trans);
QUORVEX_API uint16_t qvx_GetReg(uint16_t numreg);
QUORVEX_API void qvx_SetReg(uint16_t numreg, uint16_t rval);
QUORVEX_API uint8_t qvx_GetBit(uint16_t numreg, uint8_t numbit);
QUORVEX_API void qvx_SetBit(uint16_t numreg, uint8_t numbit, uint8_t bval);
QUORVEX_API uint16_t qvx_GetMaskReg(uint16_t numreg, uint16_t mask);
QUORVEX_API void qvx_SetMaskReg(uint16_t numreg, uint16_t mask, uint16_t rval);
QUORVEX_API uint32_t qvx_GetULong(uint16_t numreg);
QUORVEX_API void qvx_SetULong(uint16_t numreg, uint32_t uval);
QUORVEX_API float qvx_GetFloat(uint16_t numreg);
QUORVEX_API void qvx_SetFloat(uint16_t numreg, float fval);
QUORVEX_API double qvx_GetDouble(uint16_t numreg);
QUORVEX_API void qvx_SetDouble(uint16_t numreg, double dval);

/* ---- local access to the bit image (no I/O): 1 or 0, 0 past the image ---- */
QUORVEX_API uint8_t qvx_GetCoil(uint16_t n);
QUORVEX_API void qvx_SetCoil(uint16_t n, uint8_t v);
QUORVEX_API uint8_t qvx_GetInput(uint16_t n);

/* ---- masters of their own ---- */
typedef struct qvx_master qvx_master;
/* A new master; NULL only when there is no memory for its handle. Its own
 * memory is taken here and nowhere else. */
QUORVEX_API qvx_master *qvx_master_new(void);
/* Disconnects and frees; NULL is ignored. */
QUORVEX_API void qvx_master_free(qvx_master *m);
/* Of ms[0..n), the index of one whose read waiting for its reply can be
 * collected without blocking (reply in, link failed, or its own limit since
 * its request passed); its next collecting call waits for nothing. -1 none
 * became ready within timeout_ms, -2 none has a read waiting. NULL entries
 * are passed over. */
QUORVEX_API int32_t qvx_master_WaitAny(qvx_master *const *ms, uint16_t n, uint32_t timeout_ms);

QUORVEX_API uint16_t qvx_master_ConnectPort(qvx_master *m, uint16_t nport, uint32_t baudrate);
QUORVEX_API uint16_t qvx_master_ConnectPortPath(qvx_master *m, const char *path, uint32_t baudrate);
QUORVEX_API uint16_t qvx_master_ConnectIP(qvx_master *m, const char *ip, uint16_t port);
QUORVEX_API uint16_t qvx_master_ConnectHost(qvx_master *m, const char *host, uint16_t port);
QUORVEX_API uint16_t qvx_master_ConnectRtuOverTcp(qvx_master *m, const char *host, uint16_t port);
QUORVEX_API uint16_t qvx_master_ConnectUDP(qvx_master *m, const char *host, uint16_t port);
QUORVEX_API uint16_t qvx_master_ConnectTLS(qvx_master *m, const char *host, uint16_t port, const char *cafile,
                                           const char *certfile, const char *keyfile);
QUORVEX_API uint16_t qvx_master_ConnectAsciiPath(qvx_master *m, const char *path, uint32_t baudrate);
QUORVEX_API uint16_t qvx_master_ConnectAsciiOverTcp(qvx_master *m, const char *host, uint16_t port);
QUORVEX_API uint16_t qvx_master_ConnectUSB(qvx_master *m);
QUORVEX_API void qvx_master_Disconnect(qvx_master *m);
QUORVEX_API int64_t qvx_master_LinkHandle(qvx_master *m);
QUORVEX_API int32_t qvx_master_ReplyTimeLeft(qvx_master *m);
QUORVEX_API uint16_t qvx_master_SetLineFormat(qvx_master *m, uint8_t databits, char parity, uint8_t stopbits);
QUORVEX_API uint16_t qvx_master_SetRS485(qvx_master *m, uint8_t mode, uint16_t delay_before_ms,
                                         uint16_t delay_after_ms);
QUORVEX_API void qvx_master_SetTurnaround(qvx_master *m, uint16_t ms);

QUORVEX_API uint16_t qvx_master_RefreshRead(qvx_master *m, uint16_t adr, uint16_t startreg, uint16_t regscnt);
QUORVEX_API void qvx_master_SetReadCmd(qvx_master *m, uint8_t fc);
QUORVEX_API uint8_t qvx_master_GetReadCmd(qvx_master *m);
QUORVEX_API void qvx_master_SetWriteCmd(qvx_master *m, uint8_t fc);
QUORVEX_API uint8_t qvx_master_GetWriteCmd(qvx_master *m);
QUORVEX_API uint16_t qvx_master_RefreshCoils(qvx_master *m, uint16_t adr, uint16_t start, uint16_t count);
QUORVEX_API uint16_t qvx_master_RefreshInputs(qvx_master *m, uint16_t adr, uint16_t start, uint16_t count);

QUORVEX_API uint16_t qvx_master_WriteReg(qvx_master *m, uint8_t adr, uint16_t numreg, uint16_t rval);
QUORVEX_API uint16_t qvx_master_WriteRegs(qvx_master *m, uint8_t adr, uint16_t numreg, uint16_t regscnt,
                                          const uint16_t *prvals);
QUORVEX_API uint16_t qvx_master_UpdateRegs(qvx_master *m, uint8_t adr, uint16_t numreg, uint16_t regscnt);
QUORVEX_API uint16_t qvx_master_WriteULong(qvx_master *m, uint8_t adr, uint16_t numreg, uint32_t uval);
QUORVEX_API uint16_t qvx_master_WriteFloat(qvx_master *m, uint8_t adr, uint16_t numreg, float fval);
QUORVEX_API uint16_t qvx_master_WriteDouble(qvx_master *m, uint8_t adr, uint16_t numreg, double dval);
QUORVEX_API uint16_t qvx_master_WriteBit(qvx_master *m, uint8_t adr, uint16_t numreg, uint8_t numbit, uint8_t bval);
QUORVEX_API uint16_t qvx_master_WriteMaskReg(qvx_master *m, uint8_t adr, uint16_t numreg, uint16_t mask,
                                             uint16_t rval);
QUORVEX_API uint16_t qvx_master_WriteCoil(qvx_master *m, uint8_t adr, uint16_t n, uint8_t v);
QUORVEX_API uint16_t qvx_master_WriteCoils(qvx_master *m, uint8_t adr, uint16_t start, uint16_t count,
                                           const uint8_t *bits);
QUORVEX_API uint16_t qvx_master_WriteMaskRegDevice(qvx_master *m, uint8_t adr, uint16_t numreg, uint16_t andmask,
                                                   uint16_t ormask);
QUORVEX_API uint16_t qvx_master_ReadWriteRegs(qvx_master *m, uint8_t adr, uint16_t rstart, uint16_t rcount,
                                              uint16_t wstart, uint16_t wcount, const uint16_t *prvals);
QUORVEX_API uint16_t qvx_master_ReadDeviceId(qvx_master *m, uint8_t adr, char *buf, uint16_t bufsize);
QUORVEX_API uint16_t qvx_master_ReportServerId(qvx_master *m, uint8_t adr, uint8_t *buf, uint16_t bufsize,
                                               uint16_t *len);

QUORVEX_API uint8_t qvx_master_LastReason(qvx_master *m);
QUORVEX_API uint8_t qvx_master_LastException(qvx_master *m);
QUORVEX_API const char *qvx_master_LastTlsError(qvx_master *m);
QUORVEX_API int32_t qvx_master_LastOsError(qvx_master *m);
QUORVEX_API const char *qvx_master_ReasonText(qvx_master *m, uint8_t reason);
QUORVEX_API const char *qvx_master_ExceptionText(qvx_master *m, uint8_t code);
QUORVEX_API void qvx_master_SetTrace(qvx_master *m, QuorvexTraceFn fn, void *user);
QUORVEX_API void qvx_master_GetCounters(qvx_master *m, QuorvexCounters *out);
QUORVEX_API void qvx_master_ResetCounters(qvx_master *m);
QUORVEX_API void qvx_master_SetReplyTimeout(qvx_master *m, uint16_t ms);
QUORVEX_API void qvx_master_SetQuickWrites(qvx_master *m, int on);
QUORVEX_API void qvx_master_SetLineEcho(qvx_master *m, uint8_t mode);
QUORVEX_API uint8_t qvx_master_GetLineEcho(qvx_master *m);

QUORVEX_API void qvx_master_TransTwoRegs(qvx_master *m, uint16_t trans);
QUORVEX_API uint16_t qvx_master_GetReg(qvx_master *m, uint16_t numreg);
QUORVEX_API void qvx_master_SetReg(qvx_master *m, uint16_t numreg, uint16_t rval);
QUORVEX_API uint8_t qvx_master_GetBit(qvx_master *m, uint16_t numreg, uint8_t numbit);
QUORVEX_API void qvx_master_SetBit(qvx_master *m, uint16_t numreg, uint8_t numbit, uint8_t bval);
QUORVEX_API uint16_t qvx_master_GetMaskReg(qvx_master *m, uint16_t numreg, uint16_t mask);
QUORVEX_API void qvx_master_SetMaskReg(qvx_master *m, uint16_t numreg, uint16_t mask, uint16_t rval);
QUORVEX_API uint32_t qvx_master_GetULong(qvx_master *m, uint16_t numreg);
QUORVEX_API void qvx_master_SetULong(qvx_master *m, uint16_t numreg, uint32_t uval);
QUORVEX_API float qvx_master_GetFloat(qvx_master *m, uint16_t numreg);
QUORVEX_API void qvx_master_SetFloat(qvx_master *m, uint16_t numreg, float fval);
QUORVEX_API double qvx_master_GetDouble(qvx_master *m, uint16_t numreg);
QUORVEX_API void qvx_master_SetDouble(qvx_master *m, uint16_t numreg, double dval);
QUORVEX_API uint8_t qvx_master_GetCoil(qvx_master *m, uint16_t n);
QUORVEX_API void qvx_master_SetCoil(qvx_master *m, uint16_t n, uint8_t v);
QUORVEX_API uint8_t qvx_master_GetInput(qvx_master *m, uint16_t n);

#ifdef __cplusplus
}
#endif

#endif

// The operations that talk to a link: each forwards to the room that does
// the work, on the master state it is given.
#include <bit>

#include "api/ops.hpp"
#include "links/connect.hpp"
#include "links/line_settings.hpp"
#include "transactions/bit_reads.hpp"
#include "transactions/coil_writes.hpp"
#include "transactions/device_id.hpp"
#include "transactions/read_cycle.hpp"
#include "transactions/register_exchanges.hpp"
#include "transactions/server_id.hpp"
#include "transactions/typed_writes.hpp"
#include "transactions/wait_any.hpp"

namespace qvx::op {

uint16_t ConnectPort(MasterState &m, uint16_t nport, uint32_t baudrate) {
  return links::connect_port(m, nport, baudrate);
}
uint16_t ConnectPortPath(MasterState &m, const char *path, uint32_t baudrate) {
  return links::connect_port_path(m, path, baudrate);
}
uint16_t ConnectIP(MasterState &m, const char *ip, uint16_t port) { return links::connect_ip(m, ip, port); }
uint16_t ConnectHost(MasterState &m, const char *host, uint16_t port) { return links::connect_host(m, host, port); }
uint16_t ConnectRtuOverTcp(MasterState &m, const char *host, uint16_t port) {
  return links::connect_rtu_over_tcp(m, host, port);
}
uint16_t ConnectUDP(MasterState &m, const char *host, uint16_t port) { return links::connect_udp(m, host, port); }
// The three file arguments have the same type, so the compiler does not notice a swap: authority
// file first, then certificate, then key.
uint16_t ConnectTLS(MasterState &m, const char *host, uint16_t port, const char *cafile, const char *certfile,
                    const char *keyfile) {
  return links::connect_tls(m, host, port, cafile, certfile, keyfile);
}
uint16_t ConnectAsciiPath(MasterState &m, const char *path, uint32_t baudrate) {
  return links::connect_ascii_path(m, path, baudrate);
}
uint16_t ConnectAsciiOverTcp(MasterState &m, const char *host, uint16_t port) {
  return links::connect_ascii_over_tcp(m, host, port);
}
uint16_t ConnectUSB(MasterState &m) { return links::connect_usb(m); }
// The lower-case disconnect is the function in qvx that free_state also runs before a master's
// pages are given back. The names differ only in case, which is what keeps this from calling
// itself.
void Disconnect(MasterState &m) { disconnect(m); }

// The socket of the links on one, the port or device handle of the others.
int64_t LinkHandle(MasterState &m) {
  // Both kinds of handle become one int64_t, so the caller must know which kind of link is open
  // before using the number.
  return m.IsSerialUse ? platform::handle_number(m.PortHandle) : platform::socket_number(m.ConnectSocket);
}

// Gives -1 when nothing is pending, 0 when the master can be served now, and otherwise the
// milliseconds until it is due.
int32_t ReplyTimeLeft(MasterState &m) {
  // The clock is read once and serves both master_due and the subtraction below. A second, later
  // reading could lie past due_ms, and the unsigned difference would wrap to a huge wait.
  const std::uint64_t now = platform::now_ms();
  const links::Due d = master_due(m, now);
  switch (d.kind) {
    case links::Due::Idle: return -1;
    case links::Due::Ready: return 0;
    case links::Due::Waiting: break;
  }
  // Due at 5000 with the clock at 4800 leaves 200 ms.
  const std::uint64_t left = d.due_ms - now;
  // A longer wait is cut to the largest int32_t, about 24.8 days. Converted unchecked, it could
  // come out negative and look like the idle answer.
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(left);
}

uint16_t SetLineFormat(MasterState &m, uint8_t databits, char parity, uint8_t stopbits) {
  return links::set_line_format(m, databits, parity, stopbits);
}
uint16_t SetRS485(MasterState &m, uint8_t mode, uint16_t delay_before_ms, uint16_t delay_after_ms) {
  return links::set_rs485(m, mode, delay_before_ms, delay_after_ms);
}
void SetTurnaround(MasterState &m, uint16_t ms) { m.TurnaroundMs = ms; }

// One call is a step of a read, not the whole of it: lib_cycle in the gateway bench calls it once
// to send and again after WaitAny, and takes a result of 2 as values stored.
QVX_HOT uint16_t RefreshRead(MasterState &m, uint16_t adr, uint16_t startreg, uint16_t regscnt) {
  return refresh_read(m, adr, startreg, regscnt);
}
// A read that is collecting judges its reply by the code it was sent with,
// so the code changes only between reads.
void SetReadCmd(MasterState &m, uint8_t fc) {
  // 3 reads holding registers and 4 input registers. Another code, or a call while mbstate is not
  // 0, is dropped silently; GetReadCmd shows whether the change was taken.
  if ((fc == 3 || fc == 4) && m.mbstate == 0) m.CodeMBReadCmd = fc;
}
uint8_t GetReadCmd(MasterState &m) { return m.CodeMBReadCmd; }
void SetWriteCmd(MasterState &m, uint8_t fc) {
  // 6 writes a single register, 16 several. Other codes leave the setting as it was, and unlike
  // SetReadCmd this does not look at mbstate.
  if (fc == 6 || fc == 16) m.CodeMBWriteCmd = fc;
}
uint8_t GetWriteCmd(MasterState &m) { return m.CodeMBWriteCmd; }
uint16_t RefreshCoils(MasterState &m, uint16_t adr, uint16_t start, uint16_t count) {
  // Coils and inputs share one read routine; the BitTable argument alone tells them apart.
  return refresh_bits(m, BitTable::Coils, adr, start, count);
}
uint16_t RefreshInputs(MasterState &m, uint16_t adr, uint16_t start, uint16_t count) {
  return refresh_bits(m, BitTable::Inputs, adr, start, count);
}

uint16_t WriteReg(MasterState &m, uint8_t adr, uint16_t numreg, uint16_t rval) {
  return write_reg(m, adr, numreg, rval);
}
uint16_t WriteRegs(MasterState &m, uint8_t adr, uint16_t numreg, uint16_t regscnt, const uint16_t *prvals) {
  return write_regs(m, adr, numreg, regscnt, prvals);
}
// Takes no value pointer, unlike WriteRegs, so the values written can only come from the master
// state.
uint16_t UpdateRegs(MasterState &m, uint8_t adr, uint16_t numreg, uint16_t regscnt) {
  return update_regs(m, adr, numreg, regscnt);
}
uint16_t WriteULong(MasterState &m, uint8_t adr, uint16_t numreg, uint32_t uval) {
  return write_ulong(m, adr, numreg, uval);
}
uint16_t WriteFloat(MasterState &m, uint8_t adr, uint16_t numreg, float fval) {
  // bit_cast keeps the bit pattern: 1.0f goes out as 0x3F800000, where an ordinary conversion
  // would send the integer 1. Sharing write_ulong gives floats and 32-bit integers the same
  // treatment on the wire.
  return write_ulong(m, adr, numreg, std::bit_cast<uint32_t>(fval));
}
uint16_t WriteDouble(MasterState &m, uint8_t adr, uint16_t numreg, double dval) {
  // The same for 64 bits: 1.0 becomes 0x3FF0000000000000, which fills four registers.
  return write_double_bits(m, adr, numreg, std::bit_cast<uint64_t>(dval));
}
uint16_t WriteBit(MasterState &m, uint8_t adr, uint16_t numreg, uint8_t numbit, uint8_t bval) {
  return write_bit(m, adr, numreg, numbit, bval);
}
uint16_t WriteMaskReg(MasterState &m, uint8_t adr, uint16_t numreg, uint16_t mask, uint16_t rval) {
  return write_mask_reg(m, adr, numreg, mask, rval);
}
uint16_t WriteCoil(MasterState &m, uint8_t adr, uint16_t n, uint8_t v) { return write_coil(m, adr, n, v); }
uint16_t WriteCoils(MasterState &m, uint8_t adr, uint16_t start, uint16_t count, const uint8_t *bits) {
  return write_coils(m, adr, start, count, bits);
}
// The AND mask comes before the OR mask; both are uint16_t, so swapped arguments compile without a
// warning.
uint16_t WriteMaskRegDevice(MasterState &m, uint8_t adr, uint16_t numreg, uint16_t andmask, uint16_t ormask) {
  return write_mask_reg_device(m, adr, numreg, andmask, ormask);
}
// The range to read comes first, then the range to write, whose values are in prvals. All four
// numbers have one type, so only their order keeps the ranges apart.
uint16_t ReadWriteRegs(MasterState &m, uint8_t adr, uint16_t rstart, uint16_t rcount, uint16_t wstart,
                       uint16_t wcount, const uint16_t *prvals) {
  return read_write_regs(m, adr, rstart, rcount, wstart, wcount, prvals);
}
uint16_t ReadDeviceId(MasterState &m, uint8_t adr, char *buf, uint16_t bufsize) {
  return read_device_id(m, adr, buf, bufsize);
}
uint16_t ReportServerId(MasterState &m, uint8_t adr, uint8_t *buf, uint16_t bufsize, uint16_t *len) {
  return report_server_id(m, adr, buf, bufsize, len);
}

}  // namespace qvx::op

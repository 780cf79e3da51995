// The public class: every operation forwards to the room that does the work.
// Objects hold nothing; all of them share the one master state.
#include "quorvex/quorvex.hpp"

#include <bit>

#include "core/master_state.hpp"
#include "links/connect.hpp"
#include "transactions/bit_reads.hpp"
#include "transactions/coil_writes.hpp"
#include "transactions/device_id.hpp"
#include "transactions/read_cycle.hpp"
#include "transactions/register_exchanges.hpp"
#include "transactions/typed_writes.hpp"

namespace QuorvexNET {

uint16_t Quorvex::ConnectPort(uint16_t nport, uint32_t baudrate) noexcept {
  return qvx::links::connect_port(nport, baudrate);
}
uint16_t Quorvex::ConnectPortPath(const char *path, uint32_t baudrate) noexcept {
  return qvx::links::connect_port_path(path, baudrate);
}
// The result of the link layer goes back unchanged. The benchmarks take 1 as connected and
// anything else as failure.
uint16_t Quorvex::ConnectIP(const char *ip, uint16_t port) noexcept {
  return qvx::links::connect_ip(ip, port);
}
uint16_t Quorvex::ConnectHost(const char *host, uint16_t port) noexcept {
  return qvx::links::connect_host(host, port);
}
uint16_t Quorvex::ConnectRtuOverTcp(const char *host, uint16_t port) noexcept {
  return qvx::links::connect_rtu_over_tcp(host, port);
}
uint16_t Quorvex::ConnectUDP(const char *host, uint16_t port) noexcept {
  return qvx::links::connect_udp(host, port);
}
uint16_t Quorvex::ConnectUSB() noexcept { return qvx::links::connect_usb(); }
// The link belongs to the shared state, so this ends it for other Quorvex objects too, not just
// for the one it is called on.
void Quorvex::Disconnect() noexcept { qvx::disconnect(); }

// One read spans several calls with the same arguments: the benchmark counts a read as done when
// the first call returns 0 and the next returns 2.
QVX_HOT uint16_t Quorvex::RefreshRead(uint16_t adr, uint16_t startreg, uint16_t regscnt) noexcept {
  return qvx::refresh_read(adr, startreg, regscnt);
}
// A read that is collecting judges its reply by the code it was sent with,
// so the code changes only between reads.
void Quorvex::SetReadCmd(uint8_t fc) noexcept {
  // Codes other than 3 (read holding registers) and 4 (read input registers) are ignored, and so
  // is a call while mbstate is not 0. Nothing is reported, so a caller that must know asks
  // GetReadCmd afterwards.
  if ((fc == 3 || fc == 4) && qvx::master.mbstate == 0) qvx::master.CodeMBReadCmd = fc;
}
uint8_t Quorvex::GetReadCmd() noexcept { return qvx::master.CodeMBReadCmd; }

uint16_t Quorvex::WriteReg(uint8_t adr, uint16_t numreg, uint16_t rval) noexcept {
  return qvx::write_reg(adr, numreg, rval);
}
uint16_t Quorvex::WriteRegs(uint8_t adr, uint16_t numreg, uint16_t regscnt, const uint16_t *prvals) noexcept {
  return qvx::write_regs(adr, numreg, regscnt, prvals);
}
uint16_t Quorvex::UpdateRegs(uint8_t adr, uint16_t numreg, uint16_t regscnt) noexcept {
  return qvx::update_regs(adr, numreg, regscnt);
}
uint16_t Quorvex::WriteULong(uint8_t adr, uint16_t numreg, uint32_t uval) noexcept {
  return qvx::write_ulong(adr, numreg, uval);
}
uint16_t Quorvex::WriteFloat(uint8_t adr, uint16_t numreg, float fval) noexcept {
  // The bit pattern is sent, not the rounded number: 1.5f goes out as 0x3FC00000, where a numeric
  // conversion would send 1. From there a float is written just like an unsigned 32-bit value.
  return qvx::write_ulong(adr, numreg, std::bit_cast<uint32_t>(fval));
}
// As with WriteFloat, the pattern is kept: 2.25 becomes 0x4002000000000000, which fills four
// 16-bit registers.
uint16_t Quorvex::WriteDouble(uint8_t adr, uint16_t numreg, double dval) noexcept {
  return qvx::write_double_bits(adr, numreg, std::bit_cast<uint64_t>(dval));
}
uint16_t Quorvex::WriteBit(uint8_t adr, uint16_t numreg, uint8_t numbit, uint8_t bval) noexcept {
  return qvx::write_bit(adr, numreg, numbit, bval);
}
uint16_t Quorvex::WriteMaskReg(uint8_t adr, uint16_t numreg, uint16_t mask, uint16_t rval) noexcept {
  return qvx::write_mask_reg(adr, numreg, mask, rval);
}

// Coils and inputs go through one routine, and the table tag alone tells them apart. GetCoil and
// GetInput read the matching parts of the bit image.
uint16_t Quorvex::RefreshCoils(uint16_t adr, uint16_t start, uint16_t count) noexcept {
  return qvx::refresh_bits(qvx::BitTable::Coils, adr, start, count);
}
uint16_t Quorvex::RefreshInputs(uint16_t adr, uint16_t start, uint16_t count) noexcept {
  return qvx::refresh_bits(qvx::BitTable::Inputs, adr, start, count);
}
uint16_t Quorvex::WriteCoil(uint8_t adr, uint16_t n, uint8_t v) noexcept { return qvx::write_coil(adr, n, v); }
uint16_t Quorvex::WriteCoils(uint8_t adr, uint16_t start, uint16_t count, const uint8_t *bits) noexcept {
  return qvx::write_coils(adr, start, count, bits);
}
// This takes an AND mask and an OR mask, while WriteMaskReg takes a mask and a value, so the
// arguments of one cannot be handed to the other.
uint16_t Quorvex::WriteMaskRegDevice(uint8_t adr, uint16_t numreg, uint16_t andmask, uint16_t ormask) noexcept {
  return qvx::write_mask_reg_device(adr, numreg, andmask, ormask);
}
// The read range comes first, then the write range, each as start and count. All four are
// uint16_t, so the compiler does not notice swapped pairs.
uint16_t Quorvex::ReadWriteRegs(uint8_t adr, uint16_t rstart, uint16_t rcount, uint16_t wstart, uint16_t wcount,
                                const uint16_t *prvals) noexcept {
  return qvx::read_write_regs(adr, rstart, rcount, wstart, wcount, prvals);
}
uint16_t Quorvex::ReadDeviceId(uint8_t adr, char *buf, uint16_t bufsize) noexcept {
  return qvx::read_device_id(adr, buf, bufsize);
}

}  // namespace QuorvexNET

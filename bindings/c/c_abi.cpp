// The C interface forwards each call to a Quorvex object. Objects hold
// nothing, so one made per call costs nothing and sees the shared state.
#include "quorvex/quorvex.h"

#include "quorvex/quorvex.hpp"

using QuorvexNET::Quorvex;

extern "C" {

// The connection has to outlive the object that makes it: it sits in the shared state, where the
// calls that follow find it.
uint16_t qvx_ConnectPort(uint16_t nport, uint32_t baudrate) {
  return Quorvex{}.ConnectPort(nport, baudrate);
}
uint16_t qvx_ConnectPortPath(const char *path, uint32_t baudrate) {
  return Quorvex{}.ConnectPortPath(path, baudrate);
}
uint16_t qvx_ConnectIP(const char *ip, uint16_t port) { return Quorvex{}.ConnectIP(ip, port); }
uint16_t qvx_ConnectHost(const char *host, uint16_t port) { return Quorvex{}.ConnectHost(host, port); }
uint16_t qvx_ConnectRtuOverTcp(const char *host, uint16_t port) {
  return Quorvex{}.ConnectRtuOverTcp(host, port);
}
uint16_t qvx_ConnectUDP(const char *host, uint16_t port) { return Quorvex{}.ConnectUDP(host, port); }
uint16_t qvx_ConnectUSB(void) { return Quorvex{}.ConnectUSB(); }
// Needed to end a connection: the temporary objects hold nothing, so their destruction closes
// nothing.
void qvx_Disconnect(void) { Quorvex{}.Disconnect(); }

// `adr` is 16 bits wide here but 8 bits in the write calls. An address of 257 arrives here whole,
// while qvx_WriteReg would get 1.
uint16_t qvx_RefreshRead(uint16_t adr, uint16_t startreg, uint16_t regscnt) {
  return Quorvex{}.RefreshRead(adr, startreg, regscnt);
}
// The setting is stored through one object and read back by qvx_GetReadCmd through another, which
// works only because the state is shared.
void qvx_SetReadCmd(uint8_t fc) { Quorvex{}.SetReadCmd(fc); }
uint8_t qvx_GetReadCmd(void) { return Quorvex{}.GetReadCmd(); }

uint16_t qvx_WriteReg(uint8_t adr, uint16_t numreg, uint16_t rval) {
  return Quorvex{}.WriteReg(adr, numreg, rval);
}
// The pointer carries no length: `prvals` must hold at least `regscnt` values.
uint16_t qvx_WriteRegs(uint8_t adr, uint16_t numreg, uint16_t regscnt, const uint16_t *prvals) {
  return Quorvex{}.WriteRegs(adr, numreg, regscnt, prvals);
}
// Takes no values, so what it sends can only come from the shared state.
uint16_t qvx_UpdateRegs(uint8_t adr, uint16_t numreg, uint16_t regscnt) {
  return Quorvex{}.UpdateRegs(adr, numreg, regscnt);
}
uint16_t qvx_WriteULong(uint8_t adr, uint16_t numreg, uint32_t uval) {
  return Quorvex{}.WriteULong(adr, numreg, uval);
}
uint16_t qvx_WriteFloat(uint8_t adr, uint16_t numreg, float fval) {
  return Quorvex{}.WriteFloat(adr, numreg, fval);
}
uint16_t qvx_WriteDouble(uint8_t adr, uint16_t numreg, double dval) {
  return Quorvex{}.WriteDouble(adr, numreg, dval);
}
uint16_t qvx_WriteBit(uint8_t adr, uint16_t numreg, uint8_t numbit, uint8_t bval) {
  return Quorvex{}.WriteBit(adr, numreg, numbit, bval);
}
uint16_t qvx_WriteMaskReg(uint8_t adr, uint16_t numreg, uint16_t mask, uint16_t rval) {
  return Quorvex{}.WriteMaskReg(adr, numreg, mask, rval);
}

uint16_t qvx_RefreshCoils(uint16_t adr, uint16_t start, uint16_t count) {
  return Quorvex{}.RefreshCoils(adr, start, count);
}
uint16_t qvx_RefreshInputs(uint16_t adr, uint16_t start, uint16_t count) {
  return Quorvex{}.RefreshInputs(adr, start, count);
}
uint16_t qvx_WriteCoil(uint8_t adr, uint16_t n, uint8_t v) { return Quorvex{}.WriteCoil(adr, n, v); }
uint16_t qvx_WriteCoils(uint8_t adr, uint16_t start, uint16_t count, const uint8_t *bits) {
  return Quorvex{}.WriteCoils(adr, start, count, bits);
}
// Both masks have the same type, so swapping them still compiles; the AND mask comes first.
uint16_t qvx_WriteMaskRegDevice(uint8_t adr, uint16_t numreg, uint16_t andmask, uint16_t ormask) {
  return Quorvex{}.WriteMaskRegDevice(adr, numreg, andmask, ormask);
}
// The read range comes before the write range, and `wcount` is what bounds `prvals`. There is no
// output parameter, so the registers read do not come back through this call.
uint16_t qvx_ReadWriteRegs(uint8_t adr, uint16_t rstart, uint16_t rcount, uint16_t wstart, uint16_t wcount,
                           const uint16_t *prvals) {
  return Quorvex{}.ReadWriteRegs(adr, rstart, rcount, wstart, wcount, prvals);
}
// `bufsize` is 16 bits wide: a buffer of 65,536 bytes would be passed as 0.
uint16_t qvx_ReadDeviceId(uint8_t adr, char *buf, uint16_t bufsize) {
  return Quorvex{}.ReadDeviceId(adr, buf, bufsize);
}
// Asks a new object about a call made through an earlier one, so the outcome has to be in the
// shared state.
uint8_t qvx_LastReason(void) { return Quorvex{}.LastReason(); }
uint8_t qvx_LastException(void) { return Quorvex{}.LastException(); }
// A static member: no temporary is made, so the returned pointer cannot point into one.
const char *qvx_ReasonText(uint8_t reason) { return Quorvex::ReasonText(reason); }
const char *qvx_ExceptionText(uint8_t code) { return Quorvex::ExceptionText(code); }
// `user` is passed on untouched; what it points to must stay valid for as long as `fn` can be
// called with it.
void qvx_SetTrace(QuorvexTraceFn fn, void *user) { Quorvex{}.SetTrace(fn, user); }
void qvx_GetCounters(QuorvexCounters *out) { Quorvex{}.GetCounters(out); }
void qvx_ResetCounters(void) { Quorvex{}.ResetCounters(); }
// At most 65,535 ms. A larger argument wraps before it gets here: 70,000 becomes 4,464.
void qvx_SetReplyTimeout(uint16_t ms) { Quorvex{}.SetReplyTimeout(ms); }
// C callers pass an int; 1, 2 and -1 all switch quick writes on.
void qvx_SetQuickWrites(int on) { Quorvex{}.SetQuickWrites(on != 0); }

void qvx_TransTwoRegs(uint16_t trans) { Quorvex{}.TransTwoRegs(trans); }
// The calls from here on take no device address: they work on the images in memory, not on the
// line. Setting a float and reading it back works without a connection.
uint16_t qvx_GetReg(uint16_t numreg) { return Quorvex{}.GetReg(numreg); }
void qvx_SetReg(uint16_t numreg, uint16_t rval) { Quorvex{}.SetReg(numreg, rval); }
uint8_t qvx_GetBit(uint16_t numreg, uint8_t numbit) { return Quorvex{}.GetBit(numreg, numbit); }
void qvx_SetBit(uint16_t numreg, uint8_t numbit, uint8_t bval) { Quorvex{}.SetBit(numreg, numbit, bval); }
uint16_t qvx_GetMaskReg(uint16_t numreg, uint16_t mask) { return Quorvex{}.GetMaskReg(numreg, mask); }
void qvx_SetMaskReg(uint16_t numreg, uint16_t mask, uint16_t rval) {
  Quorvex{}.SetMaskReg(numreg, mask, rval);
}
uint32_t qvx_GetULong(uint16_t numreg) { return Quorvex{}.GetULong(numreg); }
void qvx_SetULong(uint16_t numreg, uint32_t uval) { Quorvex{}.SetULong(numreg, uval); }
float qvx_GetFloat(uint16_t numreg) { return Quorvex{}.GetFloat(numreg); }
void qvx_SetFloat(uint16_t numreg, float fval) { Quorvex{}.SetFloat(numreg, fval); }
// A double fills four 16-bit registers, `numreg` to `numreg` + 3; a float or 32-bit integer fills
// two.
double qvx_GetDouble(uint16_t numreg) { return Quorvex{}.GetDouble(numreg); }
void qvx_SetDouble(uint16_t numreg, double dval) { Quorvex{}.SetDouble(numreg, dval); }
uint8_t qvx_GetCoil(uint16_t n) { return Quorvex{}.GetCoil(n); }
void qvx_SetCoil(uint16_t n, uint8_t v) { Quorvex{}.SetCoil(n, v); }
// Has no setter beside it, unlike the coils: discrete inputs are read-only in Modbus.
uint8_t qvx_GetInput(uint16_t n) { return Quorvex{}.GetInput(n); }

}  // extern "C"

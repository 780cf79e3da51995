/* Calls the C interface from C, on the register image only (no device). */
#include <stdio.h>
#include <string.h>

#include "quorvex/quorvex.h"

static int failures = 0;

#define EXPECT(cond)                                              \
  do {                                                            \
    if (!(cond)) {                                                \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                 \
    }                                                             \
  } while (0)

static int traced = 0;
static void on_frame(void *user, uint8_t dir, const uint8_t *bytes, uint16_t count) {
  (void)dir;
  (void)bytes;
  *(int *)user += count;
}

int main(void) {
  /* Word order seen through the C calls, both settings. */
  qvx_TransTwoRegs(1);
  qvx_SetULong(10, 0x12345678u);
  EXPECT(qvx_GetReg(10) == 0x1234 && qvx_GetReg(11) == 0x5678);
  qvx_TransTwoRegs(0);
  EXPECT(qvx_GetULong(10) == 0x56781234u);
  qvx_TransTwoRegs(1);

  /* float and double results come back in the right registers. */
  qvx_SetFloat(20, -2.5f);
  EXPECT(qvx_GetFloat(20) == -2.5f);
  EXPECT(qvx_GetReg(20) == 0xC020 && qvx_GetReg(21) == 0x0000);
  qvx_SetDouble(30, 1234.5625);
  EXPECT(qvx_GetDouble(30) == 1234.5625);

  /* 8-bit results and arguments. */
  qvx_SetReg(40, 0);
  qvx_SetBit(40, 15, 7);
  EXPECT(qvx_GetBit(40, 15) == 1 && qvx_GetReg(40) == 0x8000);
  qvx_SetMaskReg(40, 0x00F0, 0x1234);
  EXPECT(qvx_GetMaskReg(40, 0xFFFF) == 0x8030);

  /* The read table: 3 or 4, anything else ignored. */
  qvx_SetReadCmd(4);
  EXPECT(qvx_GetReadCmd() == 4);
  qvx_SetReadCmd(7);
  EXPECT(qvx_GetReadCmd() == 4);
  qvx_SetReadCmd(3);
  EXPECT(qvx_GetReadCmd() == 3);

  /* No link: connects fail cleanly, bad input is refused, and each says why. */
  EXPECT(qvx_ConnectIP(NULL, 502) == 0 && qvx_LastReason() == 7);
  EXPECT(qvx_ConnectPortPath(NULL, 19200) == 0 && qvx_LastReason() == 7);
  EXPECT(qvx_ConnectPortPath("/nonexistent/tty", 19200) == 0 && qvx_LastReason() == 8);
  EXPECT(qvx_ConnectIP("not an address", 502) == 0 && qvx_LastReason() == 7);
  EXPECT(qvx_WriteRegs(1, 0, 2, NULL) == 0 && qvx_LastReason() == 7);
  EXPECT(qvx_WriteReg(1, 0, 1) == 0 && qvx_LastReason() == 1 && qvx_LastException() == 0);
  qvx_SetReg(60, 5);
  EXPECT(qvx_LastReason() == 1); /* the image accessors leave it */
  /* The bit image and the rest of the data model. */
  qvx_SetCoil(65534, 3);
  EXPECT(qvx_GetCoil(65534) == 1 && qvx_GetInput(65534) == 0);
  qvx_SetCoil(65534, 0);
  EXPECT(qvx_GetCoil(65534) == 0 && qvx_GetCoil(65535) == 0);
  EXPECT(qvx_RefreshCoils(1, 0, 0) == 1 && qvx_LastReason() == 7);
  EXPECT(qvx_RefreshInputs(1, 65535, 1) == 1 && qvx_LastReason() == 7);
  EXPECT(qvx_WriteCoil(1, 0, 1) == 0 && qvx_LastReason() == 1);
  EXPECT(qvx_WriteMaskRegDevice(1, 0, 0xFF00, 0x0012) == 0 && qvx_LastReason() == 1);
  EXPECT(qvx_WriteCoils(1, 0, 8, NULL) == 0 && qvx_LastReason() == 7);
  EXPECT(qvx_ReadWriteRegs(1, 0, 1, 0, 1, NULL) == 0 && qvx_LastReason() == 7);
  EXPECT(qvx_ReadDeviceId(1, NULL, 64) == 0 && qvx_LastReason() == 7);

  EXPECT(qvx_ConnectHost(NULL, 502) == 0 && qvx_LastReason() == 7);
  EXPECT(qvx_ConnectRtuOverTcp("", 502) == 0 && qvx_LastReason() == 7);
  EXPECT(qvx_ConnectUDP(NULL, 502) == 0 && qvx_LastReason() == 7);
  /* A UDP connect only fixes the peer: it stands with nobody listening. */
  EXPECT(qvx_ConnectUDP("::1", 9) == 1 && qvx_LastReason() == 0);

  qvx_Disconnect();
  EXPECT(qvx_LastReason() == 0);

  /* The texts: static strings, one for every reason and the standard exceptions. */
  EXPECT(strcmp(qvx_ReasonText(3), "no reply in time") == 0);
  EXPECT(strcmp(qvx_ReasonText(4), "connection closed by the device") == 0);
  EXPECT(strcmp(qvx_ReasonText(200), "unknown reason") == 0);
  EXPECT(strcmp(qvx_ExceptionText(2), "illegal data address") == 0);
  EXPECT(strcmp(qvx_ExceptionText(11), "gateway target device failed to respond") == 0);
  EXPECT(strcmp(qvx_ExceptionText(7), "unknown exception") == 0);
  for (unsigned r = 0; r <= 8; ++r) EXPECT(strcmp(qvx_ReasonText((uint8_t)r), "unknown reason") != 0);

  /* Counters as a plain C struct; a trace and a reply time-out set and cleared. */
  {
    QuorvexCounters c;
    memset(&c, 0xFF, sizeof c);
    qvx_ResetCounters();
    qvx_GetCounters(&c);
    EXPECT(c.Requests == 0 && c.Replies == 0 && c.Timeouts == 0 && c.BadFrames == 0 && c.Exceptions == 0 &&
           c.Stale == 0);
    EXPECT(sizeof c == 6 * sizeof(uint32_t));
  }
  qvx_SetTrace(on_frame, &traced);
  qvx_SetTrace(NULL, NULL);
  qvx_SetReplyTimeout(250);
  qvx_SetReplyTimeout(0);
  qvx_SetQuickWrites(1);
  qvx_SetQuickWrites(0);

  if (failures == 0) printf("c_abi_test: all passed\n");
  return failures == 0 ? 0 : 1;
}

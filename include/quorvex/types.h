/* Quorvex: the types that the C++ class and the C interface share. Plain C,
 * so that both headers and any language binding can lay them out alike. */
#ifndef QUORVEX_TYPES_H
#define QUORVEX_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives every frame the master sends (dir 0) and receives (dir 1): the
 * exact bytes on the wire, CRC and MBAP header included; on USB the whole
 * report. Called on the thread of the library call, during it; `bytes` is
 * valid only for the call. It must not call the master. */
typedef void (*QuorvexTraceFn)(void *user, uint8_t dir, const uint8_t *bytes, uint16_t count);

/* Counted since the last connect that succeeded (or ResetCounters). */
typedef struct QuorvexCounters {
  uint32_t Requests;   /* request frames sent (USB: request reports) */
  uint32_t Replies;    /* normal replies accepted */
  uint32_t Timeouts;   /* waits that ended without a complete reply */
  uint32_t BadFrames;  /* replies refused: bad CRC, length, byte count, echo, unit, ids */
  uint32_t Exceptions; /* exception replies */
  uint32_t Stale;      /* replies to earlier requests, dropped (TCP: other transaction ids) */
} QuorvexCounters;

#ifdef __cplusplus
}
#endif

#endif

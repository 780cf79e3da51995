// The C interface: qvx_<Operation> on the process-wide master through a
// Quorvex object (objects hold nothing, so one made per call costs nothing),
// and qvx_master_<Operation> on a QuorvexMaster, which a qvx_master is.
#include "quorvex/quorvex.h"

#include <new>

#include "api/ops.hpp"
#include "quorvex/quorvex.hpp"

using QuorvexNET::Quorvex;
using QuorvexNET::QuorvexMaster;

struct qvx_master : QuorvexMaster {};

extern "C" {

// The C type of each parameter is the C++ one, but for the flags that C
// passes as an int: those are written out below.
#define QVX_OP_FLAG(R, Name, Fallback, Params, Args)
#define QVX_OP(R, Name, Fallback, Params, Args) \
  R qvx_##Name Params { return Quorvex{}.Name Args; }
#include "api/operations.inc"
#undef QVX_OP

#define QVX_OP(R, Name, Fallback, Params, Args)                     \
  R qvx_master_##Name QVX_PREPEND(qvx_master *m, QVX_UNPACK Params) { \
    if (m == nullptr) return Fallback;                                \
    return m->Name Args;                                              \
  }
#include "api/operations.inc"
#undef QVX_OP
#undef QVX_OP_FLAG

void qvx_SetQuickWrites(int on) { Quorvex{}.SetQuickWrites(on != 0); }
void qvx_master_SetQuickWrites(qvx_master *m, int on) {
  if (m != nullptr) m->SetQuickWrites(on != 0);
}

const char *qvx_ReasonText(uint8_t reason) { return Quorvex::ReasonText(reason); }
const char *qvx_ExceptionText(uint8_t code) { return Quorvex::ExceptionText(code); }
const char *qvx_master_ReasonText(qvx_master *, uint8_t reason) { return Quorvex::ReasonText(reason); }
const char *qvx_master_ExceptionText(qvx_master *, uint8_t code) { return Quorvex::ExceptionText(code); }

qvx_master *qvx_master_new(void) { return new (std::nothrow) qvx_master; }
void qvx_master_free(qvx_master *m) { delete m; }

int32_t qvx_master_WaitAny(qvx_master *const *ms, uint16_t n, uint32_t timeout_ms) {
  // A qvx_master is a QuorvexMaster and nothing more, so the array is one of those.
  static_assert(sizeof(qvx_master) == sizeof(QuorvexMaster));
  return QuorvexMaster::WaitAny(reinterpret_cast<QuorvexMaster *const *>(ms), n, timeout_ms);
}

}  // extern "C"

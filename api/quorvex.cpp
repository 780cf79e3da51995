// The public class Quorvex: a view on the process-wide master. Every
// operation is the one in api/ops.hpp, on that master.
#include "api/ops.hpp"

namespace QuorvexNET {

#define QVX_OP(R, Name, Fallback, Params, Args) \
  R Quorvex::Name Params noexcept { return qvx::op::Name QVX_PREPEND(qvx::master, QVX_UNPACK Args); }
#include "api/operations.inc"
#undef QVX_OP

}  // namespace QuorvexNET

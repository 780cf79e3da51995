// Either class behind one face, so that a table of cases runs through the
// process-wide Quorvex and through a QuorvexMaster of its own alike.
#pragma once

#include <memory>

#include "api/ops.hpp"
#include "quorvex/quorvex.hpp"

namespace qvx::test {

class AnyMaster {
 public:
  // From now on every call goes to a QuorvexMaster of its own.
  void use_own() { own_ = std::make_unique<QuorvexNET::QuorvexMaster>(); }
  bool own() const { return own_ != nullptr; }
  QuorvexNET::QuorvexMaster *own_master() { return own_.get(); }

#define QVX_OP(R, Name, Fallback, Params, Args) \
  R Name Params { return own_ ? own_->Name Args : shared_.Name Args; }
#include "api/operations.inc"
#undef QVX_OP

 private:
  QuorvexNET::Quorvex shared_;
  std::unique_ptr<QuorvexNET::QuorvexMaster> own_;
};

}  // namespace qvx::test

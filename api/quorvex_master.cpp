// QuorvexMaster: a master state of its own, taken from the system in one
// piece when the object is made (the state on its own page, the images
// after it, resident only as they are used) and given back when it goes.
#include <new>
#include <utility>

#include "api/ops.hpp"
#include "transactions/wait_any.hpp"

namespace QuorvexNET {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t round_up(std::size_t n) { return (n + kPage - 1) / kPage * kPage; }
constexpr std::size_t kStateBytes = round_up(sizeof(qvx::MasterState));
constexpr std::size_t kBytes = kStateBytes + round_up(sizeof(qvx::Images));

qvx::MasterState *make_state() {
  void *p = qvx::platform::pages_take(kBytes);
  if (p == nullptr) return nullptr;
  auto *images = ::new (static_cast<char *>(p) + kStateBytes) qvx::Images;
  // Default-initialised: only the fields with initialisers are written, so
  // buffers and images stay untouched zero pages.
  return ::new (p) qvx::MasterState(images);
}

void free_state(qvx::MasterState *s) {
  if (s == nullptr) return;
  qvx::disconnect(*s);
  qvx::platform::pages_give_back(s, kBytes);
}

}  // namespace

QuorvexMaster::QuorvexMaster() noexcept : state_(make_state()) {}

QuorvexMaster::~QuorvexMaster() { free_state(state_); }

QuorvexMaster::QuorvexMaster(QuorvexMaster &&other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

QuorvexMaster &QuorvexMaster::operator=(QuorvexMaster &&other) noexcept {
  if (this != &other) {
    free_state(state_);
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

int32_t QuorvexMaster::WaitAny(QuorvexMaster *const *masters, uint16_t n, uint32_t timeout_ms) noexcept {
  if (masters == nullptr) return -2;
  return qvx::wait_any(
      [masters](uint16_t i) { return masters[i] != nullptr ? masters[i]->state_ : nullptr; }, n, timeout_ms);
}

#define QVX_OP(R, Name, Fallback, Params, Args)                                   \
  R QuorvexMaster::Name Params noexcept {                                         \
    if (state_ == nullptr) return Fallback;                                       \
    return qvx::op::Name QVX_PREPEND(*state_, QVX_UNPACK Args);                   \
  }
#include "api/operations.inc"
#undef QVX_OP

}  // namespace QuorvexNET

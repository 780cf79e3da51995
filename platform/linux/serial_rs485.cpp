// The driver's RS-485 mode (TIOCSRS485): the driver raises or drops RTS
// around every frame it sends, for transceivers whose direction RTS
// switches.
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

#include "platform/platform.hpp"

namespace qvx::platform {
namespace {

// struct serial_rs485 as the kernel documents it (serial-rs485): flags, the
// two delays in milliseconds, then room the driver keeps for itself; 32
// bytes in all.
struct SerialRs485 {
  std::uint32_t flags;
  std::uint32_t delay_rts_before_send;
  std::uint32_t delay_rts_after_send;
  std::uint32_t reserved[5];
};
static_assert(sizeof(SerialRs485) == 32);

constexpr std::uint32_t kEnabled = 1u << 0;        // SER_RS485_ENABLED
constexpr std::uint32_t kRtsOnSend = 1u << 1;      // SER_RS485_RTS_ON_SEND: RTS high while sending
constexpr std::uint32_t kRtsAfterSend = 1u << 2;   // SER_RS485_RTS_AFTER_SEND: RTS high after sending

}  // namespace

std::int32_t serial_set_rs485(DevHandle h, const Rs485 &rs485) {
  if (rs485.mode == 0) return 0;  // the port stays as the system set it
  SerialRs485 s{};
  s.flags = kEnabled | (rs485.mode == 1 ? kRtsOnSend : kRtsAfterSend);
  s.delay_rts_before_send = rs485.delay_before_ms;
  s.delay_rts_after_send = rs485.delay_after_ms;
  int r;
  do {
    r = ::ioctl(h, TIOCSRS485, &s);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

}  // namespace qvx::platform

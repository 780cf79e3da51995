/*
 * Each setter checks the values, offers them to a held serial port, and stores them in the master
 * state only after the driver accepts. A refusal at either step leaves the stored setting
 * unchanged.
 */
#include "links/line_settings.hpp"

#include "core/report.hpp"
#include "links/serial_line.hpp"

namespace qvx::links {
namespace {

// With os_error 0, as for a value out of range, no driver error is recorded.
std::uint16_t refused(MasterState &m, std::int32_t os_error = 0) {
  if (os_error != 0) os_failed(m, os_error);
  finish(m, Reason::Refused);
  return 0;
}

std::uint16_t applied(MasterState &m) {
  finish(m, Reason::Ok);
  return 1;
}

}  // namespace

bool holds_serial_port(const MasterState &m) {
  // A handle held under another link kind does not count.
  return m.PortHandle != platform::kNoHandle && (m.Link == LinkKind::Serial || m.Link == LinkKind::AsciiSerial);
}

std::uint16_t set_line_format(MasterState &m, std::uint8_t databits, char parity, std::uint8_t stopbits) {
  if ((databits != 7 && databits != 8) || (parity != 'N' && parity != 'E' && parity != 'O') ||
      (stopbits != 1 && stopbits != 2))
    return refused(m);
  const platform::LineFormat f{databits, parity, stopbits};
  if (holds_serial_port(m)) {
    if (const std::int32_t e = platform::serial_set_format(m.PortHandle, f); e != 0) return refused(m, e);
  }
  m.LineSet.format = f;
  // time_line is given only m, so the new format is stored first.
  time_line(m);
  return applied(m);
}

std::uint16_t set_rs485(MasterState &m, std::uint8_t mode, std::uint16_t delay_before_ms,
                        std::uint16_t delay_after_ms) {
  // Only the mode is checked; the delays pass through as given.
  if (mode > 2) return refused(m);
  const platform::Rs485 r{mode, delay_before_ms, delay_after_ms};
  if (holds_serial_port(m)) {
    if (const std::int32_t e = platform::serial_set_rs485(m.PortHandle, r); e != 0) return refused(m, e);
  }
  m.LineSet.rs485 = r;
  return applied(m);
}

}  // namespace qvx::links

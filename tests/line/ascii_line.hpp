// Modbus ASCII as the protocol defines it, written here apart from the
// library: a frame is ':', the unit and PDU as uppercase hex, the LRC (the
// two's complement of the bytes' sum) as hex, CR LF. And a master on an
// ASCII line over a fresh pty pair, with the test on the far end.
#pragma once

#include <cstdint>
#include <string>

#include "serial/serial_fixture.hpp"

namespace qvx::test {

inline std::uint8_t lrc_of(const Bytes &b) {
  std::uint8_t sum = 0;
  for (const std::uint8_t x : b) sum = static_cast<std::uint8_t>(sum + x);
  return static_cast<std::uint8_t>(-sum);
}

// The frame of `unit_and_pdu` (unit first).
inline Bytes ascii_frame(const Bytes &unit_and_pdu) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s = ":";
  Bytes all = unit_and_pdu;
  all.push_back(lrc_of(unit_and_pdu));
  for (const std::uint8_t x : all) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  s += "\r\n";
  return Bytes(s.begin(), s.end());
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

class AsciiLine : public SerialLine {
 protected:
  std::uint16_t connect(const char *path) override { return q.ConnectAsciiPath(path, 19200); }
};

}  // namespace qvx::test

// What a well-formed reply to a coil or discrete-input read (function codes
// 1, 2), a coil write (5, 15), a mask write (22), a read/write (23) and a
// device identification read (43 / 14) is, written from the Modbus
// application protocol and not from the library's code. Works on PDUs; the
// framings are judged by reply_oracle.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qvx::test::oracle {

using Pdu = std::span<const std::uint8_t>;

// An exception reply: the function code with bit 0x80, then the code; nothing more.
inline bool exception_reply(Pdu p, std::uint8_t fc) { return p.size() == 2 && p[0] == (fc | 0x80); }

// Function code, byte count ceil(count / 8), then exactly that many bytes.
inline bool bits_reply(Pdu p, std::uint8_t fc, std::uint16_t count) {
  const std::size_t n = (std::size_t{count} + 7) / 8;
  return p.size() == 2 + n && p[0] == fc && p[1] == n;
}

// 5 and 22 echo the whole request; 15 echoes function code, start and count.
inline bool write_ack(Pdu p, Pdu request) {
  const std::size_t n = request[0] == 22 ? 7 : 5;
  return request.size() >= n && p.size() == n && std::equal(p.begin(), p.end(), request.begin());
}

// 23: function code, byte count 2 x rcount, then the registers.
inline bool read_write_reply(Pdu p, std::uint16_t rcount) {
  return p.size() == 2 + 2 * std::size_t{rcount} && p[0] == 23 && p[1] == 2 * rcount;
}

struct DeviceId {
  bool ok = false;
  bool more = false;
  std::uint8_t next = 0;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> objects;
};

// 43 / 14: MEI type, the read code asked for, conformity level, more follows
// (00 or FF), next object id, object count, then (id, length, value) objects
// in ascending order from the object asked for, filling the PDU exactly.
// When more follow, the next object id is one not yet sent.
inline DeviceId device_id_reply(Pdu p, std::uint8_t code, std::uint8_t first) {
  DeviceId d;
  if (p.size() < 7 || p[0] != 43 || p[1] != 0x0E || p[2] != code || (p[4] != 0 && p[4] != 0xFF)) return d;
  d.more = p[4] == 0xFF;
  d.next = p[5];
  std::size_t at = 7;
  int lowest = first;
  for (int i = 0; i < p[6]; ++i) {
    if (at + 2 > p.size() || at + 2 + p[at + 1] > p.size() || p[at] < lowest) return d;
    d.objects.push_back({p[at], {p.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                 p.begin() + static_cast<std::ptrdiff_t>(at + 2 + p[at + 1])}});
    lowest = p[at] + 1;
    at += 2 + p[at + 1];
  }
  if (at != p.size()) return d;
  if (d.more && (d.objects.empty() || d.next < lowest)) return d;
  d.ok = true;
  return d;
}

// The text the master hands over for these objects: "key=value\n" each, the
// standard names of objects 0..6 and 0xNN for the others; a byte outside
// printable ASCII, and the backslash, as \xNN.
inline std::string device_id_text(const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> &objects) {
  static const char *const names[] = {"VendorName", "ProductCode", "MajorMinorRevision", "VendorUrl",
                                      "ProductName", "ModelName",   "UserApplicationName"};
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  for (const auto &[id, value] : objects) {
    if (id < 7) {
      s += names[id];
    } else {
      s += "0x";
      s += hex[id >> 4];
      s += hex[id & 15];
    }
    s += '=';
    for (std::uint8_t b : value) {
      if (b >= 0x20 && b <= 0x7E && b != '\\') {
        s += static_cast<char>(b);
      } else {
        s += "\\x";
        s += hex[b >> 4];
        s += hex[b & 15];
      }
    }
    s += '\n';
  }
  return s;
}

}  // namespace qvx::test::oracle

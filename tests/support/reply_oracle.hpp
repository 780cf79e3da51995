// What a Modbus master may make of a device's reply, written from the
// protocol (the application protocol, the serial line guide and the TCP
// guide), not from the library's code: the request as it must go out, and
// for the bytes that came back whether they answer it, which registers may
// be stored where, which exception they carry, and what is stale.
//
// The rules: a reply counts only when it answers this request exactly. RTU:
// the request's unit, a valid CRC, the length the function code implies;
// an adapter's copy of the request ahead of the reply is skipped. TCP: the request's transaction
// id, protocol id 0, the unit, and an MBAP length that fits the PDU exactly;
// a frame with another transaction id is stale and dropped. A read reply
// carries exactly the registers asked for (a one-register read asks for
// two), an exception reply is exactly function code | 0x80 and a code, a
// write acknowledgement echoes the register and value (6) or the start and
// count (16). Only exception 01 or 02 makes the next read use the other
// table.
//
// The rest of the data model the same way: a coil or discrete-input read
// (1, 2) carries exactly ceil(count / 8) bytes of bits; a coil write (5) and
// the device's mask write (22) are echoed whole, a coils write (15) by its
// start and count; read/write in one exchange (23) carries exactly the
// registers its read part asked for; a device identification reply (43 / 14)
// echoes the MEI type and the code, and its objects, ascending from the one
// asked for, fill it exactly. On RTU each reply is as long as its own bytes
// say, an identification reply object by object.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qvx::test {

inline std::uint16_t be16(const std::uint8_t *p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Bitwise CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF).
inline std::uint16_t crc16(std::span<const std::uint8_t> b) {
  std::uint16_t c = 0xFFFF;
  for (std::uint8_t x : b) {
    c ^= x;
    for (int i = 0; i < 8; ++i)
      c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ 0xA001) : static_cast<std::uint16_t>(c >> 1);
  }
  return c;
}

// The last two bytes are the CRC of the others, low byte first.
inline bool crc_ok(std::span<const std::uint8_t> b) {
  if (b.size() < 3) return false;
  const std::uint16_t c = crc16(b.first(b.size() - 2));
  return b[b.size() - 2] == (c & 0xFF) && b[b.size() - 1] == (c >> 8);
}

namespace oracle {

using Bytes = std::vector<std::uint8_t>;

// RTU frames on a serial line or a TCP stream (a converter in transparent
// mode); MBAP frames on a TCP stream, one per UDP datagram, or inside TLS.
enum class Link : std::uint8_t { Rtu, Tcp, RtuOverTcp, Udp, Tls };
inline bool rtu_frames(Link l) { return l == Link::Rtu || l == Link::RtuOverTcp; }

// One request as the caller made it.
struct Asked {
  Link link = Link::Tcp;
  std::uint8_t unit = 1;
  std::uint8_t fc = 3;       // 3 or 4: read; 6 or 16: write; 1, 2, 5, 15, 22, 23, 43
  std::uint16_t start = 0;   // first register or bit, the one written, the read part's first (23)
  std::uint16_t count = 0;   // registers on the wire: a read's count after widening, 1 for fc 6; bits (1, 2, 15)
  std::uint16_t tid = 0;     // the request's transaction id (TCP)
  Bytes values;              // register bytes, high byte first (6, 16, 23's write part); fc 5 the
                             // value 0xFF00 or 0; fc 15 the packed bits; fc 22 the and and or masks
  std::uint16_t wstart = 0;  // fc 23: the write part's first register (`values` its registers)
  std::uint8_t code = 0;     // fc 43: the read device id code, and the first object asked for
  std::uint8_t object = 0;
  bool is_read() const { return fc == 3 || fc == 4; }
  bool is_bit_read() const { return fc == 1 || fc == 2; }
};

// A read of `regscnt` registers: one register is asked for as two.
inline Asked read(Link link, std::uint8_t unit, std::uint8_t fc, std::uint16_t start, std::uint16_t regscnt,
                  std::uint16_t tid = 0) {
  return {link, unit, fc, start, regscnt == 1 ? std::uint16_t{2} : regscnt, tid, {}};
}

// A write of `regscnt` registers (`values`: 2 x regscnt register bytes, 2 for
// one): one register goes as function code 6, more as 16.
inline Asked write(Link link, std::uint8_t unit, std::uint16_t numreg, std::uint16_t regscnt,
                   std::span<const std::uint8_t> values, std::uint16_t tid = 0) {
  const bool single = regscnt <= 1;
  const std::size_t n = single ? 2 : 2 * std::size_t{regscnt};
  return {link, unit, single ? std::uint8_t{6} : std::uint8_t{16}, numreg, single ? std::uint16_t{1} : regscnt,
          tid, Bytes(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(n, values.size())))};
}

inline void put16(Bytes &b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

inline Bytes be_words(std::initializer_list<std::uint16_t> words) {
  Bytes b;
  for (std::uint16_t w : words) put16(b, w);
  return b;
}

// A read of `count` coils (fc 1) or discrete inputs (2).
inline Asked bits(Link link, std::uint8_t unit, std::uint8_t fc, std::uint16_t start, std::uint16_t count,
                  std::uint16_t tid = 0) {
  return {link, unit, fc, start, count, tid, {}};
}
// Coil `n` on (0xFF00) or off (0x0000).
inline Asked write_coil(Link link, std::uint8_t unit, std::uint16_t n, bool on, std::uint16_t tid = 0) {
  return {link, unit, 5, n, 1, tid, {static_cast<std::uint8_t>(on ? 0xFF : 0), 0}};
}
// `count` coils from `start`, packed LSB first; the unused high bits of the
// last byte go out as 0.
inline Asked write_coils(Link link, std::uint8_t unit, std::uint16_t start, std::uint16_t count,
                         std::span<const std::uint8_t> packed, std::uint16_t tid = 0) {
  Bytes b(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>((std::size_t{count} + 7) / 8));
  if (count % 8 != 0) b.back() = static_cast<std::uint8_t>(b.back() & ((1u << (count % 8)) - 1));
  return {link, unit, 15, start, count, tid, b};
}
inline Asked mask_write(Link link, std::uint8_t unit, std::uint16_t reg, std::uint16_t andmask,
                        std::uint16_t ormask, std::uint16_t tid = 0) {
  return {link, unit, 22, reg, 1, tid, be_words({andmask, ormask})};
}
// Read `rcount` registers from `rstart`, write the register bytes `values` from `wstart`.
inline Asked read_write(Link link, std::uint8_t unit, std::uint16_t rstart, std::uint16_t rcount,
                        std::uint16_t wstart, std::span<const std::uint8_t> values, std::uint16_t tid = 0) {
  Asked a{link, unit, 23, rstart, rcount, tid, Bytes(values.begin(), values.end())};
  a.wstart = wstart;
  return a;
}
inline Asked device_id(Link link, std::uint8_t unit, std::uint8_t code, std::uint8_t object,
                       std::uint16_t tid = 0) {
  Asked a{link, unit, 43, 0, 0, tid, {}};
  a.code = code;
  a.object = object;
  return a;
}

inline Bytes request_pdu(const Asked &a) {
  Bytes p{a.fc};
  if (a.fc == 43) return {43, 0x0E, a.code, a.object};
  put16(p, a.start);
  if (a.fc == 5 || a.fc == 22) {
    p.insert(p.end(), a.values.begin(), a.values.end());
    return p;
  }
  if (a.fc == 23) {
    put16(p, a.count);
    put16(p, a.wstart);
    put16(p, static_cast<std::uint16_t>(a.values.size() / 2));
    p.push_back(static_cast<std::uint8_t>(a.values.size()));
    p.insert(p.end(), a.values.begin(), a.values.end());
    return p;
  }
  if (a.fc == 15) {
    put16(p, a.count);
    p.push_back(static_cast<std::uint8_t>(a.values.size()));
    p.insert(p.end(), a.values.begin(), a.values.end());
    return p;
  }
  if (a.fc == 6) {
    p.insert(p.end(), a.values.begin(), a.values.end());
    return p;
  }
  put16(p, a.count);
  if (a.fc == 16) {
    p.push_back(static_cast<std::uint8_t>(2 * a.count));
    p.insert(p.end(), a.values.begin(), a.values.end());
  }
  return p;
}

// The request a PDU as it went out asks for (its link and unit aside).
inline Asked parse_request(std::span<const std::uint8_t> p, Link link = Link::Tcp, std::uint8_t unit = 1) {
  Asked a{link, unit, p.empty() ? std::uint8_t{0} : p[0], 0, 0, 0, {}};
  if (a.fc == 43) {
    if (p.size() >= 4) a.code = p[2], a.object = p[3];
    return a;
  }
  if (p.size() < 5) return a;
  a.start = be16(&p[1]);
  const auto rest = [&](std::size_t from) { return Bytes(p.begin() + static_cast<std::ptrdiff_t>(std::min(from, p.size())), p.end()); };
  switch (a.fc) {
    case 5: case 6: case 22: a.count = 1; a.values = rest(3); break;
    case 15: case 16: a.count = be16(&p[3]); a.values = rest(6); break;
    case 23: a.count = be16(&p[3]); if (p.size() >= 10) a.wstart = be16(&p[5]); a.values = rest(10); break;
    default: a.count = be16(&p[3]); break;
  }
  return a;
}

// RTU: unit, PDU, CRC low byte first. TCP: MBAP header (transaction id,
// protocol id 0, length of unit and PDU), unit, PDU.
inline Bytes envelope(Link link, std::uint16_t tid, std::uint8_t unit, std::span<const std::uint8_t> pdu) {
  Bytes f;
  if (!rtu_frames(link)) {
    put16(f, tid);
    put16(f, 0);
    put16(f, static_cast<std::uint16_t>(pdu.size() + 1));
  }
  f.push_back(unit);
  f.insert(f.end(), pdu.begin(), pdu.end());
  if (rtu_frames(link)) {
    const std::uint16_t c = crc16(f);
    f.push_back(static_cast<std::uint8_t>(c));
    f.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return f;
}

// The request exactly as it must go out.
inline Bytes request(const Asked &a) { return envelope(a.link, a.tid, a.unit, request_pdu(a)); }

enum class Verdict : std::uint8_t {
  Accept,     // this request's normal reply
  Exception,  // this request's exception reply
  Reject,     // no answer to this request that counts: the call fails, nothing is stored
  Stale,      // TCP: another transaction's reply; dropped, the call keeps receiving
};

struct Judged {
  Verdict verdict = Verdict::Reject;
  std::uint8_t code = 0;                 // Exception: the exception code
  std::span<const std::uint8_t> regs{};  // Accept of a read: exactly 2 x count register bytes
  const char *why = "";
  bool silent = false;                   // Reject: nothing but an adapter's echo came, or nothing at all
};

inline Judged reject(const char *why) { return {Verdict::Reject, 0, {}, why}; }
inline Judged no_reply() { return {Verdict::Reject, 0, {}, "no reply", true}; }

// The reason number (QuorvexNET::Reason) a call reports for what it took
// in, judged `j`: Ok, Exception, Timeout for no reply, else BadFrame.
inline std::uint8_t reason_of(const Judged &j) {
  if (j.verdict == Verdict::Accept) return 0;
  if (j.verdict == Verdict::Exception) return 6;
  return j.silent ? 3 : 5;
}

using Object = std::pair<std::uint8_t, Bytes>;

struct DeviceId {
  bool ok = false;
  bool more = false;
  std::uint8_t next = 0;
  std::vector<Object> objects;
};

// 43 / 14: MEI type, the read code asked for, conformity level, more follows
// (00 or FF), next object id, object count, then (id, length, value) objects
// in ascending order from the object asked for, filling the PDU exactly.
// When more follow, the next object id is one not yet sent.
inline DeviceId device_id_reply(std::span<const std::uint8_t> p, std::uint8_t code, std::uint8_t first) {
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

// The PDU of a frame that is this request's by its envelope.
inline Judged judge_pdu(const Asked &a, std::span<const std::uint8_t> pdu) {
  if (pdu.empty()) return reject("no function code");
  if (pdu.size() > 253) return reject("a PDU longer than the protocol's 253 bytes");
  if (pdu[0] == (a.fc | 0x80)) {
    if (pdu.size() != 2) return reject("an exception reply of the wrong length");
    return {Verdict::Exception, pdu[1], {}, "exception"};
  }
  if (pdu[0] != a.fc) return reject("another function code");
  if (a.is_read() || a.is_bit_read() || a.fc == 23) {
    const std::size_t n = a.is_bit_read() ? (std::size_t{a.count} + 7) / 8 : 2 * std::size_t{a.count};
    if (pdu.size() < 2 || pdu[1] != n) return reject("a byte count other than that of the data asked for");
    if (pdu.size() != 2 + n) return reject("a frame length that disagrees with the byte count");
    return {Verdict::Accept, 0, pdu.subspan(2, n), "read reply"};
  }
  if (a.fc == 43) {
    if (!device_id_reply(pdu, a.code, a.object).ok) return reject("an identification whose fields do not add up");
    return {Verdict::Accept, 0, pdu.subspan(1), "device identification"};
  }
  if (a.fc == 5 || a.fc == 22) {
    const Bytes req = request_pdu(a);
    if (pdu.size() != req.size() || !std::equal(pdu.begin(), pdu.end(), req.begin()))
      return reject("an acknowledgement that is not the request's echo");
    return {Verdict::Accept, 0, {}, "write acknowledgement"};
  }
  if (pdu.size() != 5) return reject("a write acknowledgement of the wrong length");
  if (be16(&pdu[1]) != a.start) return reject("an acknowledgement echoing another register");
  if (a.fc == 6) {
    if (a.values.size() < 2 || pdu[3] != a.values[0] || pdu[4] != a.values[1])
      return reject("an acknowledgement echoing another value");
  } else if (be16(&pdu[3]) != a.count) {
    return reject("an acknowledgement echoing another count");
  }
  return {Verdict::Accept, 0, {}, "write acknowledgement"};
}

// The text the master hands over for these objects: "key=value\n" each, the
// standard names of objects 0..6 and 0xNN for the others; a byte outside
// printable ASCII, and the backslash, as \xNN.
inline std::string device_id_text(const std::vector<Object> &objects) {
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

// The bytes that came back on the serial line for this request, in time.
// A copy of the request at the start (an RS-485 adapter's echo) is skipped
// (see skip_echo); for function codes 5, 6 and 22 the echo and the
// acknowledgement are the same bytes, so a lone copy counts as the
// acknowledgement. The reply is the frame of the length its function code
// implies (5 bytes for an exception, 5 + the data asked for for a read, 8
// for a write, 10 for a mask write, an identification as long as its
// objects); bytes after it belong to no reply and are discarded before the
// next request.
inline std::size_t rtu_reply_size(const Asked &a, std::span<const std::uint8_t> got) {
  if (got.size() >= 2 && got[1] == (a.fc | 0x80)) return 5;
  if (a.is_read() || a.fc == 23) return 5 + 2 * std::size_t{a.count};
  if (a.is_bit_read()) return 5 + (std::size_t{a.count} + 7) / 8;
  if (a.fc == 22) return 10;
  if (a.fc != 43) return 8;
  // unit, 43, MEI type, code, conformity, more follows, next, count; objects; CRC
  std::size_t at = 8;
  if (got.size() < at) return at + 2;
  for (int i = 0; i < got[7]; ++i) {
    if (got.size() < at + 2) return at + 4;
    at += 2 + std::size_t{got[at + 1]};
  }
  return at + 2;
}

// A copy of the request at the start is an adapter's echo when more came
// after it. Alone, it is the reply where a reply of its length is possible
// (the acknowledgement of 5, 6 and 22 is the request's own bytes), and no
// reply otherwise.
inline std::span<const std::uint8_t> skip_echo(const Asked &a, std::span<const std::uint8_t> got) {
  const Bytes req = request(a);
  const bool copy = got.size() >= req.size() && std::equal(req.begin(), req.end(), got.begin());
  if (!copy || (got.size() == req.size() && rtu_reply_size(a, got) == req.size())) return got;
  return got.subspan(req.size());
}

// The reply at the start of `got`, no echo skipped.
inline Judged judge_rtu_frame(const Asked &a, std::span<const std::uint8_t> got) {
  if (got.empty()) return no_reply();
  const std::size_t size = rtu_reply_size(a, got);
  if (got.size() < size) return reject("shorter than the reply");
  got = got.first(size);
  if (!crc_ok(got)) return reject("a bad CRC");
  if (got[0] != a.unit) return reject("a reply from another unit");
  // On a line a register read's reply is more than five bytes: one that
  // carries no register is refused, as the line's five-byte replies are.
  if (a.is_read() && got.size() <= 5 && got[1] == a.fc) return reject("a register reply of no register");
  return judge_pdu(a, got.subspan(1, got.size() - 3));
}

inline Judged judge_rtu(const Asked &a, std::span<const std::uint8_t> got) { return judge_rtu_frame(a, skip_echo(a, got)); }

// Size of the MBAP frame at the start of `stream` (6 + its length field),
// or 0 while its first six bytes have not all come.
inline std::size_t mbap_size(std::span<const std::uint8_t> stream) {
  return stream.size() < 6 ? 0 : 6 + std::size_t{be16(&stream[4])};
}

// A frame of `size` bytes cannot be: too short to hold a unit and a
// function code, or longer than the header, unit and the protocol's largest
// PDU of 253 bytes. Where a stream holds one, it cannot be read on.
inline bool mbap_size_impossible(std::size_t size) { return size < 8 || size > 7 + 253; }

// One whole MBAP frame (6 + length bytes), as a UDP datagram must be.
inline Judged judge_tcp_frame(const Asked &a, std::span<const std::uint8_t> frame) {
  if (frame.size() < 6 || mbap_size(frame) != frame.size()) return reject("not one whole MBAP frame");
  if (mbap_size_impossible(frame.size())) return reject("a length no Modbus frame has");
  if (be16(&frame[0]) != a.tid) return {Verdict::Stale, 0, {}, "another transaction id"};
  if (be16(&frame[2]) != 0) return reject("a protocol id other than 0");
  if (frame.size() < 7) return reject("no unit identifier");
  if (frame[6] != a.unit) return reject("a reply from another unit");
  return judge_pdu(a, frame.subspan(7));
}

// What one call took in on the TCP link, from a frame boundary on: stale
// frames are dropped, and the first whole frame that is not stale decides.
struct TcpCall {
  bool decided = false;       // a frame that is not stale ended within the bytes
  Judged judged{};            // of that frame
  std::size_t end = 0;        // just past the deciding frame, or past the last whole frame
  std::size_t stale = 0;      // stale frames before it
};

inline TcpCall judge_tcp_call(const Asked &a, std::span<const std::uint8_t> got) {
  TcpCall c;
  for (;;) {
    const std::size_t size = mbap_size(got.subspan(c.end));
    if (size == 0 || size > got.size() - c.end) return c;
    const Judged j = judge_tcp_frame(a, got.subspan(c.end, size));
    c.end += size;
    if (j.verdict != Verdict::Stale) {
      c.decided = true;
      c.judged = j;
      return c;
    }
    ++c.stale;
  }
}

// What the collecting call of a read returns for its reply.
inline std::uint16_t read_result(const Judged &j) { return j.verdict == Verdict::Accept ? 2 : 1; }

// What a register write returns: 2 acknowledged, 1 for an exception reply;
// a reply that is no answer gives 0 with RTU frames (no usable reply) and 1
// with MBAP (sent, but not acknowledged).
inline std::uint16_t write_result(Link link, const Judged &j) {
  if (j.verdict == Verdict::Accept) return 2;
  if (j.verdict == Verdict::Exception) return 1;
  return rtu_frames(link) ? 0 : 1;
}

// What the one-call operations of the rest of the data model return once
// their request went out: 2 for the reply, 1 for anything else.
inline std::uint16_t exchange_result(const Judged &j) { return j.verdict == Verdict::Accept ? 2 : 1; }

// Only a device that refuses the table (illegal function, illegal data
// address) makes the next read use the other one; a busy or failing device,
// silence and malformed replies keep the function code.
inline bool switches_table(const Asked &a, const Judged &j) {
  return a.is_read() && j.verdict == Verdict::Exception && (j.code == 1 || j.code == 2);
}
inline std::uint8_t next_read_fc(const Asked &a, const Judged &j) {
  if (!switches_table(a, j)) return a.fc;
  return a.fc == 3 ? 4 : 3;
}

}  // namespace oracle
}  // namespace qvx::test

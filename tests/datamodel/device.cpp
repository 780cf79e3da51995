/*
 * Answers Modbus request PDUs from values computed out of the address alone, so a write is
 * acknowledged but changes nothing a later read returns. device_reply picks a handler by function
 * code, and a handler that finds a bad length or count builds a two-byte exception instead of a
 * normal reply. DeviceRig peels the envelope off each request, passes the bare PDU to a script and
 * wraps the result for the same link, an empty result meaning silence. ArmedDevice sits in front
 * of the same dispatch and shares one mutex-guarded state with the scripts it hands out.
 */
#include "device.hpp"

#include <bit>

#include "quorvex/quorvex.hpp"
#include "support/reply_oracle.hpp"

namespace qvx::test {
namespace {

std::uint16_t be16_at(const Bytes &b, std::size_t i) { return static_cast<std::uint16_t>((b[i] << 8) | b[i + 1]); }

Bytes exception_pdu(std::uint8_t fc, std::uint8_t code) { return {static_cast<std::uint8_t>(fc | 0x80), code}; }

// The count is judged before the address range, so a bad count gives exception 3 even when the
// range is bad too. The sum is taken in 32 bits and cannot wrap: 16 bits from 65520 end exactly at
// 0x10000 and pass, 17 give exception 2.
Bytes bits_reply(const Bytes &pdu) {
  const std::uint8_t fc = pdu[0];
  if (pdu.size() != 5) return exception_pdu(fc, 3);
  const std::uint32_t start = be16_at(pdu, 1), count = be16_at(pdu, 3);
  if (count < 1 || count > 2000) return exception_pdu(fc, 3);
  if (start + count > 0x10000) return exception_pdu(fc, 2);
  const Bytes bits = pack_bits(start, count, fc == 1 ? device_coil : device_input);
  return cat({fc, static_cast<std::uint8_t>(bits.size())}, bits);
}

Bytes regs_reply(const Bytes &pdu) {
  const std::uint8_t fc = pdu[0];
  if (pdu.size() != 5) return exception_pdu(fc, 3);
  const std::uint32_t start = be16_at(pdu, 1), count = be16_at(pdu, 3);
  if (count < 1 || count > 125) return exception_pdu(fc, 3);
  Bytes r{fc, static_cast<std::uint8_t>(2 * count)};
  // For function 4 the register is promoted to int before the complement, and the cast drops the
  // upper bits: address 3 gives 0x4003 as a holding register and 0xBFFC as an input register.
  for (std::uint32_t i = 0; i < count; ++i)
    r = cat(r, be({static_cast<std::uint16_t>(fc == 3 ? device_reg(start + i) : ~device_reg(start + i))}));
  return r;
}

// 15 and 16: the start and count of the values written echoed.
Bytes write_many_reply(const Bytes &pdu) {
  const std::uint8_t fc = pdu[0];
  if (pdu.size() < 6) return exception_pdu(fc, 3);
  const std::uint32_t count = be16_at(pdu, 3);
  const std::uint32_t bytes = fc == 15 ? (count + 7) / 8 : 2 * count;
  if (count < 1 || count > (fc == 15 ? 1968u : 123u) || pdu[5] != bytes || pdu.size() != 6u + bytes)
    return exception_pdu(fc, 3);
  return Bytes(pdu.begin(), pdu.begin() + 5);
}

Bytes read_write_reply(const Bytes &pdu) {
  if (pdu.size() < 10) return exception_pdu(23, 3);
  const std::uint32_t rstart = be16_at(pdu, 1), rcount = be16_at(pdu, 3), wcount = be16_at(pdu, 7);
  if (rcount < 1 || rcount > 125 || wcount < 1 || wcount > 121 || pdu[9] != 2 * wcount ||
      pdu.size() != 10u + pdu[9])
    return exception_pdu(23, 3);
  Bytes r{23, static_cast<std::uint8_t>(2 * rcount)};
  for (std::uint32_t i = 0; i < rcount; ++i) r = cat(r, be({device_reg(rstart + i)}));
  return r;
}

// The objects of a category: basic 0-2, regular up to 0x7F, extended all.
bool in_category(std::uint8_t code, std::uint8_t id) { return code == 1 ? id <= 2 : code == 2 ? id <= 0x7F : true; }

// Cuts the selected objects into replies of at most per_reply. With code 3 and two per reply, a
// request from 0 returns objects 0 and 1 and names 2 as next; from 2 it returns 2 and 4 and names
// 5; from 5 it returns 5 and 0x80 with nothing to follow.
Bytes device_id_reply(const Bytes &pdu, int per_reply) {
  if (pdu.size() != 4 || pdu[1] != 0x0E || pdu[2] < 1 || pdu[2] > 4) return exception_pdu(43, 3);
  const std::uint8_t code = pdu[2], first = pdu[3];
  std::vector<const DeviceObject *> list;
  for (const DeviceObject &o : device_objects())
    if (code == 4 ? o.id == first : in_category(code, o.id)) list.push_back(&o);
  if (code == 4 && list.empty()) return exception_pdu(43, 2);
  // A stream starts at the object asked for, or at the first when there is none such.
  std::size_t from = 0;
  while (code != 4 && from < list.size() && list[from]->id != first) ++from;
  if (from == list.size()) from = 0;
  // Bytes 4 to 6 are placeholders for the more-follows flag, the next id and the object count,
  // known only after the loop has run.
  Bytes r{43, 0x0E, code, 0x83, 0x00, 0x00, 0x00};
  std::size_t i = from;
  for (; i < list.size() && static_cast<int>(i - from) < per_reply; ++i) {
    r.push_back(list[i]->id);
    r.push_back(static_cast<std::uint8_t>(list[i]->value.size()));
    r.insert(r.end(), list[i]->value.begin(), list[i]->value.end());
  }
  if (i < list.size()) {
    r[4] = 0xFF;
    r[5] = list[i]->id;
  }
  r[6] = static_cast<std::uint8_t>(i - from);
  return r;
}

}  // namespace

// Repeats every seven addresses, on at 0, 3 and 4; as seven does not divide eight, neighbouring
// packed bytes differ.
bool device_coil(std::uint32_t n) { return (n * 5 + 1) % 7 < 3; }
bool device_input(std::uint32_t n) { return (std::popcount(n) & 1) != 0; }
std::uint16_t device_reg(std::uint32_t n) { return static_cast<std::uint16_t>(0x4000u ^ n); }

// The gap at id 3, the id above 0x7F and the value with a newline, a backslash and a non-ASCII
// byte reach the category, paging and escaping cases. The vector is static, so pointers to its
// elements stay valid.
const std::vector<DeviceObject> &device_objects() {
  static const std::vector<DeviceObject> objects = {
      {0x00, "Acme Controls"}, {0x01, "AC-42"},  {0x02, "v1.2"},
      {0x04, "Pump controller"}, {0x05, "PC-2"}, {0x80, "line\n2\\\xE9"},
  };
  return objects;
}

Bytes device_reply(const Bytes &pdu, int objects_per_reply) {
  if (pdu.empty()) return {};
  switch (pdu[0]) {
    case 1:
    case 2: return bits_reply(pdu);
    case 3:
    case 4: return regs_reply(pdu);
    case 5:
      if (pdu.size() != 5 || (be16_at(pdu, 3) != 0xFF00 && be16_at(pdu, 3) != 0)) return exception_pdu(5, 3);
      return pdu;
    case 6: return pdu.size() == 5 ? pdu : exception_pdu(6, 3);
    case 15:
    case 16: return write_many_reply(pdu);
    case 22: return pdu.size() == 7 ? pdu : exception_pdu(22, 3);
    case 23: return read_write_reply(pdu);
    case 43: return device_id_reply(pdu, objects_per_reply);
    default: return exception_pdu(pdu[0], 1);
  }
}

PduScript ArmedDevice::script() {
  // The script holds its own share of the state, so it stays usable after the ArmedDevice is gone,
  // and arm may be called from another thread while it runs.
  return [state = state_](const Bytes &pdu) {
    std::lock_guard<std::mutex> lock(state->mu);
    if (!state->armed) return device_reply(pdu);
    state->armed = false;
    return state->reply;
  };
}

void ArmedDevice::arm(Bytes reply) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->armed = true;
  state_->reply = std::move(reply);
}

Bytes pack_bits(std::uint32_t start, std::uint32_t count, bool (*bit)(std::uint32_t)) {
  Bytes out((count + 7) / 8, 0);
  for (std::uint32_t i = 0; i < count; ++i)
    if (bit(start + i)) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (1u << (i % 8)));
  return out;
}

Bytes be(std::initializer_list<std::uint16_t> words) {
  Bytes out;
  for (std::uint16_t w : words) {
    out.push_back(static_cast<std::uint8_t>(w >> 8));
    out.push_back(static_cast<std::uint8_t>(w));
  }
  return out;
}

Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const char *wire_name(Wire w) { return w == Wire::Tcp ? "Tcp" : "Rtu"; }

Bytes rtu_frame(std::uint8_t unit, const Bytes &pdu) {
  Bytes f = cat({unit}, pdu);
  const std::uint16_t c = crc16(f);
  f.push_back(static_cast<std::uint8_t>(c));
  f.push_back(static_cast<std::uint8_t>(c >> 8));
  return f;
}

std::unique_ptr<DeviceRig> DeviceRig::start(Wire wire, PduScript script) {
  std::unique_ptr<DeviceRig> rig(new DeviceRig(wire));
  QuorvexNET::Quorvex q;
  if (wire == Wire::Tcp) {
    rig->tcp_ = std::make_unique<FaultServer>([script](ServerConn &c) {
      for (Bytes f = c.read_frame(); !f.empty(); f = c.read_frame()) {
        const Bytes reply = script(Bytes(f.begin() + 7, f.end()));
        if (reply.empty()) continue;
        // The length field counts the unit byte as well as the PDU: a 5-byte reply gives 6.
        // Transaction id and unit are copied from the request.
        const std::size_t len = reply.size() + 1;
        c.send(cat({f[0], f[1], 0, 0, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), f[6]},
                   reply));
      }
    });
    if (q.ConnectIP("127.0.0.1", rig->tcp_->port()) != 1) return nullptr;
    return rig;
  }
  rig->pty_ = PtyPair::open();
  if (!rig->pty_) return nullptr;
  // The responder uses an end of the pair owned by pty_. That member is declared before rtu_, so
  // it is destroyed after it.
  rig->rtu_ = std::make_unique<RtuResponder>(rig->pty_->b(), [script](const Bytes &f) -> Bytes {
    if (!(f.size() > 3 && crc_ok(f))) return {};
    const Bytes reply = script(Bytes(f.begin() + 1, f.end() - 2));
    return reply.empty() ? Bytes{} : rtu_frame(f[0], reply);
  });
  if (!rig->rtu_->ok() || q.ConnectPortPath(rig->pty_->a().c_str(), 19200) != 1) return nullptr;
  return rig;
}

std::vector<Bytes> DeviceRig::frames() const { return tcp_ ? tcp_->frames() : rtu_->frames(); }

std::vector<Bytes> DeviceRig::requests() const {
  std::vector<Bytes> out;
  for (const Bytes &f : frames()) {
    if (wire_ == Wire::Tcp) {
      // The length must equal the frame size less the six bytes up to and including the length
      // field: a 12-byte read request carries 6.
      const bool ok = f.size() >= 8 && f[2] == 0 && f[3] == 0 && be16_at(f, 4) == f.size() - 6;
      out.push_back(ok ? Bytes(f.begin() + 7, f.end()) : Bytes{});
    } else {
      const bool ok = (f.size() > 3 && crc_ok(f));
      out.push_back(ok ? Bytes(f.begin() + 1, f.end() - 2) : Bytes{});
    }
  }
  return out;
}

}  // namespace qvx::test

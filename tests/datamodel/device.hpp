// A Modbus device at the level of PDUs, written from the protocol: it
// answers register, coil and discrete-input reads from fixed patterns
// (input register n holds the complement of holding register n), echoes
// register, coil and mask writes, answers read/write in one exchange and device
// identification; and the rigs that put any PDU script on a TCP server or
// on the far end of a pty, framing the replies as each link frames them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "support/fault_server.hpp"
#include "support/pty_pair.hpp"
#include "support/rtu_responder.hpp"

namespace qvx::test {

// The reply PDU to a request PDU; empty: no reply.
using PduScript = std::function<Bytes(const Bytes &pdu)>;

// What the device holds.
bool device_coil(std::uint32_t n);
bool device_input(std::uint32_t n);
std::uint16_t device_reg(std::uint32_t n);

struct DeviceObject {
  std::uint8_t id;
  std::string value;
};
// Its identification objects, ids ascending.
const std::vector<DeviceObject> &device_objects();

// A well-behaved device; a reply to device identification holds at most
// `objects_per_reply` objects, the rest following on request.
Bytes device_reply(const Bytes &pdu, int objects_per_reply = 255);
inline PduScript good_device() {
  return [](const Bytes &pdu) { return device_reply(pdu); };
}

// The bits of `count` values from `start` packed LSB first, as on the wire.
Bytes pack_bits(std::uint32_t start, std::uint32_t count, bool (*bit)(std::uint32_t));

// A well-behaved device that answers the next request with a reply of the
// test's choosing instead (an empty one: no reply), once.
class ArmedDevice {
 public:
  PduScript script();
  void arm(Bytes reply);

 private:
  struct State {
    std::mutex mu;
    bool armed = false;
    Bytes reply;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

Bytes be(std::initializer_list<std::uint16_t> words);  // 16-bit fields, high byte first
Bytes cat(Bytes a, const Bytes &b);

enum class Wire { Tcp, Rtu };
const char *wire_name(Wire w);
inline void PrintTo(Wire w, std::ostream *os) { *os << wire_name(w); }

// A device on one link, with the master connected to it.
class DeviceRig {
 public:
  // nullptr when the rig could not be set up or the master not connected.
  // Replies go to whatever unit the request names.
  static std::unique_ptr<DeviceRig> start(Wire wire, PduScript script);
  // The request PDUs the device took in, in order; every envelope checked
  // (the MBAP header's protocol id and length, the RTU CRC), a malformed
  // one recorded as an empty PDU.
  std::vector<Bytes> requests() const;
  // The whole request frames as they came.
  std::vector<Bytes> frames() const;
  Wire wire() const { return wire_; }

 private:
  explicit DeviceRig(Wire w) : wire_(w) {}
  Wire wire_;
  std::unique_ptr<FaultServer> tcp_;
  std::unique_ptr<PtyPair> pty_;
  std::unique_ptr<RtuResponder> rtu_;
};

// The RTU frame of `pdu` for `unit`, CRC computed by the oracle's CRC.
Bytes rtu_frame(std::uint8_t unit, const Bytes &pdu);

}  // namespace qvx::test

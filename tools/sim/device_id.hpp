// Read Device Identification (function 43, MEI type 14), which libmodbus does
// not serve: the simulator's own objects and reply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

struct DeviceObject {
  std::uint8_t id;
  const char *name;  // the protocol's name of the object
  const char *value;
};

// Vendor name, product code and revision (basic), product and model name
// (regular), in id order.
extern const DeviceObject kDeviceObjects[5];

// Answers the request PDU (43, 14, read code, object id). Returns the reply
// PDU's length written to `out` (room for 253 bytes), or 0 with the Modbus
// exception code in `exception`.
std::size_t device_id_reply(const std::uint8_t *pdu, std::size_t len, std::uint8_t *out,
                            std::uint8_t &exception);

}  // namespace sim

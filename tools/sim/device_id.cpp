#include "device_id.hpp"

#include <cstring>

#ifndef QUORVEX_SIM_REVISION
#define QUORVEX_SIM_REVISION "0"
#endif

namespace sim {

const DeviceObject kDeviceObjects[5] = {
    {0x00, "VendorName", "Quorvex"},
    {0x01, "ProductCode", "QVX-SIM"},
    {0x02, "MajorMinorRevision", QUORVEX_SIM_REVISION},
    {0x04, "ProductName", "quorvex-sim"},
    {0x05, "ModelName", "libmodbus slave"},
};

namespace {

constexpr std::uint8_t kIllegalDataAddress = 2;
constexpr std::uint8_t kIllegalDataValue = 3;
// Regular identification, stream and individual access.
constexpr std::uint8_t kConformity = 0x82;
constexpr std::uint8_t kIndividual = 4;

const DeviceObject *find(std::uint8_t id) {
  for (const DeviceObject &o : kDeviceObjects)
    if (o.id == id) return &o;
  return nullptr;
}

// Highest object id of each stream category: basic, regular, extended.
std::uint8_t last_id(std::uint8_t code) { return code == 1 ? 0x02 : code == 2 ? 0x7F : 0xFF; }

std::size_t put(const DeviceObject &o, std::uint8_t *out) {
  const std::size_t n = std::strlen(o.value);
  out[0] = o.id;
  out[1] = static_cast<std::uint8_t>(n);
  std::memcpy(out + 2, o.value, n);
  return n + 2;
}

}  // namespace

std::size_t device_id_reply(const std::uint8_t *pdu, std::size_t len, std::uint8_t *out,
                            std::uint8_t &exception) {
  const std::uint8_t code = len == 4 ? pdu[2] : 0;
  if (code < 1 || code > kIndividual) return exception = kIllegalDataValue, 0;
  const std::uint8_t want = pdu[3];
  const DeviceObject *one = find(want);
  if (code == kIndividual && one == nullptr) return exception = kIllegalDataAddress, 0;

  out[0] = pdu[0];
  out[1] = pdu[1];
  out[2] = code;
  out[3] = kConformity;
  out[4] = 0;  // more follows: everything fits in one reply
  out[5] = 0;  // next object id
  std::size_t n = 7;
  std::uint8_t count = 0;
  if (code == kIndividual) {
    n += put(*one, out + n);
    count = 1;
  } else {
    // A stream starts at the asked object, or at the first one when the
    // category has no such object.
    const std::uint8_t from = (one != nullptr && want <= last_id(code)) ? want : 0;
    for (const DeviceObject &o : kDeviceObjects) {
      if (o.id < from || o.id > last_id(code)) continue;
      n += put(o, out + n);
      ++count;
    }
  }
  out[6] = count;
  return n;
}

}  // namespace sim

// The text ReadDeviceId hands the caller: one "key=value" line per
// identification object. Keys are the objects' standard names (VendorName,
// ProductCode, ...) or, for the others, the object id as 0xNN. A value's
// printable ASCII passes as it is; any other byte, and the backslash, is
// written \xNN, so a line never breaks or ends early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qvx {

// The standard name of object `id`, or nullptr for an id without one.
const char *device_object_name(std::uint8_t id);

// Appends the `count` objects (id, length, value, one after another, as a
// judged reply holds them) to the text in `out` that ends at `pos`, and
// writes a terminating NUL. Returns the new end, or `out.size()` when the
// text with its NUL does not fit; what was written then is not a text.
std::size_t append_device_objects(std::span<char> out, std::size_t pos, std::span<const std::uint8_t> objects,
                                  std::uint8_t count);

}  // namespace qvx

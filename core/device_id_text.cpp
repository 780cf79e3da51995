/*
 * Writes device identification objects as name=value lines into the caller's buffer. Each
 * character goes through Writer, which notes an overflow instead of writing past the end.
 */
#include "core/device_id_text.hpp"

namespace qvx {
namespace {

// The index is the object id, so the order matters.
constexpr const char *kNames[] = {"VendorName", "ProductCode", "MajorMinorRevision", "VendorUrl",
                                  "ProductName", "ModelName",   "UserApplicationName"};
constexpr char kHex[] = "0123456789ABCDEF";

// Appends characters while they fit before the last byte of `out`, which is
// kept for the NUL.
struct Writer {
  std::span<char> out;
  std::size_t pos;
  bool full = false;

  void put(char c) {
    // Adding to `pos` rather than subtracting from the size also holds for an empty buffer.
    if (pos + 1 >= out.size()) {
      full = true;
      return;
    }
    out[pos++] = c;
  }
  void put(const char *s) {
    while (*s != '\0') put(*s++);
  }
  void hex(std::uint8_t b) {
    put(kHex[b >> 4]);
    put(kHex[b & 0xF]);
  }
};

}  // namespace

const char *device_object_name(std::uint8_t id) {
  return id < sizeof kNames / sizeof kNames[0] ? kNames[id] : nullptr;
}

std::size_t append_device_objects(std::span<char> out, std::size_t pos, std::span<const std::uint8_t> objects,
                                  std::uint8_t count) {
  Writer w{out, pos};
  std::size_t at = 0;
  for (unsigned i = 0; i < count; ++i) {
    // An object is an id, a length and that many value bytes.
    const std::uint8_t id = objects[at];
    const std::span<const std::uint8_t> value = objects.subspan(at + 2, objects[at + 1]);
    at += 2 + value.size();
    if (const char *name = device_object_name(id)) {
      w.put(name);
    } else {
      w.put("0x");
      w.hex(id);
    }
    w.put('=');
    for (std::uint8_t b : value) {
      // The backslash is escaped too, as \x5C, so "\x" in a value always starts an escape.
      if (b >= 0x20 && b < 0x7F && b != '\\') {
        w.put(static_cast<char>(b));
      } else {
        w.put("\\x");
        w.hex(b);
      }
    }
    w.put('\n');
  }
  // A text that fits ends before the last byte, so out.size() always means it did not fit.
  if (w.full || out.empty()) return out.size();
  out[w.pos] = '\0';
  return w.pos;
}

}  // namespace qvx

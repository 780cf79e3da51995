// Bytes a link has taken in and not yet handed on: one receive takes
// all that is there, a reply and whatever follows it, and the framing's next
// piece comes out of here without another call to the system. Fixed size,
// one per link, emptied when its connection or line starts afresh.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace qvx {

// A frame is a few dozen bytes: copied eight at a time here rather than by a
// call into the C library, whose code the receive's context switch has left
// cold. The last piece overlaps the one before it.
inline void copy_short(std::uint8_t *to, const std::uint8_t *from, std::size_t n) {
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) std::memcpy(to + i, from + i, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

struct Inbox {
  static constexpr std::size_t kSize = 1024;
  std::uint8_t bytes[kSize]{};
  std::size_t head = 0;  // next byte to hand on
  std::size_t tail = 0;  // end of the bytes taken in

  bool empty() const { return head == tail; }
  void clear() { head = tail = 0; }
  // Hands on what it holds, up to `out`'s size: the count.
  std::size_t take(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), tail - head);
    copy_short(out.data(), bytes + head, n);
    head += n;
    if (head == tail) clear();
    return n;
  }
  // The bytes held and not yet handed on.
  std::span<const std::uint8_t> held() const { return {bytes + head, tail - head}; }
  // Moves what is held to the front, so that more can be taken in behind it.
  void compact() {
    std::memmove(bytes, bytes + head, tail - head);
    tail -= head;
    head = 0;
  }
  // Room for a receive, once everything held is handed on.
  std::span<std::uint8_t> room() { return {bytes, kSize}; }
  void filled(std::size_t n) {
    head = 0;
    tail = n;
  }
};

}  // namespace qvx

#include "request_length.hpp"

namespace sim {

namespace {

// A fixed part, then optionally as many bytes again as the byte at
// `count_at` says (the byte count of the multiple writes).
struct Shape {
  std::uint8_t fc;
  std::uint8_t fixed;
  std::uint8_t count_at;  // 0: no byte count
};

constexpr Shape kShapes[] = {
    {1, 5, 0},   {2, 5, 0},  {3, 5, 0},   {4, 5, 0},  {5, 5, 0},  {6, 5, 0},
    {7, 1, 0},   {8, 5, 0},  {11, 1, 0},  {12, 1, 0}, {15, 6, 5}, {16, 6, 5},
    {17, 1, 0},  {20, 2, 1}, {21, 2, 1},  {22, 7, 0}, {23, 10, 9}, {24, 3, 0},
};

constexpr std::uint8_t kEncapsulated = 43;
constexpr std::uint8_t kReadDeviceId = 14;  // the MEI type of 43 that has a fixed shape

}  // namespace

int request_pdu_length(const std::uint8_t *pdu, std::size_t avail) {
  if (avail < 1) return kNeedMore;
  const std::uint8_t fc = pdu[0];
  if (fc == kEncapsulated) {
    if (avail < 2) return kNeedMore;
    return pdu[1] == kReadDeviceId ? 4 : kUnknownLength;
  }
  for (const Shape &s : kShapes) {
    if (s.fc != fc) continue;
    if (s.count_at == 0) return s.fixed;
    if (avail <= s.count_at) return kNeedMore;
    return s.fixed + pdu[s.count_at];
  }
  return kUnknownLength;
}

}  // namespace sim

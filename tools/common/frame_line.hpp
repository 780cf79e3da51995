// The frame trace of the tools' -v output, one line per frame:
//   14:03:07.412 TX [01][03][03][E8][00][08][C4][7C]
//   14:03:07.415 RX <01><03><10><00><2A>...
// local time to the millisecond, then the bytes as the program saw them on
// the wire: sent in [..] and received in <..>, as libmodbus's debug mode
// prints them. The poller and the simulator both write this format, so the
// two sides of an exchange can be laid next to each other.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace qvx::tools {

// The same numbers as the `dir` argument of the library's trace callback.
inline constexpr std::uint8_t kFrameSent = 0;
inline constexpr std::uint8_t kFrameReceived = 1;

struct FrameStamp {
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

inline FrameStamp frame_stamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const std::time_t secs = system_clock::to_time_t(time_point_cast<seconds>(t));
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &secs);
#else
  localtime_r(&secs, &tm);
#endif
  return {tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms < 0 ? ms + 1000 : ms)};
}

inline FrameStamp frame_stamp_now() { return frame_stamp(std::chrono::system_clock::now()); }

// Writes one whole line, newline included; `note`, when given, follows the
// bytes after two spaces (the simulator says there why it ignored a frame).
// Nothing is allocated: the line goes out in pieces from a buffer on the stack.
inline void write_frame_line(std::FILE *out, const FrameStamp &t, std::uint8_t dir,
                             const std::uint8_t *bytes, std::size_t count, const char *note = nullptr) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool sent = dir == kFrameSent;
  std::fprintf(out, "%02d:%02d:%02d.%03d %s ", t.hour, t.minute, t.second, t.millisecond, sent ? "TX" : "RX");
  char piece[4 * 64];
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    piece[used++] = sent ? '[' : '<';
    piece[used++] = kHex[bytes[i] >> 4];
    piece[used++] = kHex[bytes[i] & 0x0F];
    piece[used++] = sent ? ']' : '>';
    if (used == sizeof piece) {
      std::fwrite(piece, 1, used, out);
      used = 0;
    }
  }
  std::fwrite(piece, 1, used, out);
  if (note != nullptr) std::fprintf(out, "  %s", note);
  std::fputc('\n', out);
}

}  // namespace qvx::tools

/*
 * Cuts a byte stream into Modbus ASCII frames and converts between them and binary unit and PDU
 * bytes. The length ascii_cut gives for a frame is what ascii_decode expects. Nothing is kept
 * between calls, so an unfinished frame is scanned again from its ':' when more bytes arrive.
 */
#include "ascii_frame.hpp"

namespace sim {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// 0..15, or -1 (not a digit) or -2 (a lowercase one).
int digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c >= 'a' && c <= 'f' ? -2 : -1;
}

}  // namespace

std::uint8_t lrc(const std::uint8_t *p, std::size_t n) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + p[i]);
  // Bytes 01 and 03 sum to 04 and give FC, which brings the total back to 0 modulo 256.
  return static_cast<std::uint8_t>(-sum);
}

AsciiCut ascii_cut(const std::uint8_t *buf, std::size_t n) {
  if (n == 0) return {AsciiCut::need_more, 0, nullptr};
  if (buf[0] != ':') {
    std::size_t i = 1;
    while (i < n && buf[i] != ':') ++i;
    return {AsciiCut::junk, i, "(no ':' before it)"};
  }
  // A CR past this cannot end a frame of the longest length.
  const std::size_t last_cr = kAsciiMaxFrame - 2;
  for (std::size_t i = 1; i < n; ++i) {
    // With a 513-byte maximum the last possible CR is at index 511, its LF at 512.
    if (i > last_cr) return {AsciiCut::junk, i, "(longer than any frame)"};
    // The new ':' is not counted, so it stays to open the next frame.
    if (buf[i] == ':') return {AsciiCut::junk, i, "(no CR LF)"};
    if (buf[i] == '\n') return {AsciiCut::junk, i + 1, "(LF without CR)"};
    if (buf[i] != '\r') continue;
    // The LF may still be on its way.
    if (i + 1 == n) return {AsciiCut::need_more, 0, nullptr};
    if (buf[i + 1] == '\n') return {AsciiCut::frame, i + 2, nullptr};
    return {AsciiCut::junk, i + 1, "(CR without LF)"};
  }
  return {AsciiCut::need_more, 0, nullptr};
}

std::size_t ascii_decode(const std::uint8_t *frame, std::size_t len, std::uint8_t *out, const char *&why) {
  // Needs at least the 3 framing bytes, or the subtraction wraps.
  const std::size_t digits = len - 3;  // ':' and CR LF
  if (digits % 2 != 0) return why = "(odd number of hex digits)", 0;
  if (digits < 6) return why = "(too short)", 0;
  const std::size_t bytes = digits / 2;
  for (std::size_t i = 0; i < bytes; ++i) {
    const int hi = digit(frame[1 + 2 * i]), lo = digit(frame[2 + 2 * i]);
    if (hi == -2 || lo == -2) return why = "(lowercase hex)", 0;
    if (hi < 0 || lo < 0) return why = "(not hex)", 0;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  // The LRC was decoded into `out` too, so the buffer needs one byte more than the count returned.
  if (lrc(out, bytes - 1) != out[bytes - 1]) return why = "(bad LRC)", 0;
  return bytes - 1;
}

std::size_t ascii_encode(const std::uint8_t *adu, std::size_t n, std::uint8_t *out) {
  std::size_t k = 0;
  out[k++] = ':';
  auto put = [&](std::uint8_t b) {
    out[k++] = static_cast<std::uint8_t>(kHex[b >> 4]);
    out[k++] = static_cast<std::uint8_t>(kHex[b & 0x0F]);
  };
  for (std::size_t i = 0; i < n; ++i) put(adu[i]);
  put(lrc(adu, n));
  out[k++] = '\r';
  out[k++] = '\n';
  return k;
}

}  // namespace sim

// The platform layer of the fuzz targets (see fake_device.hpp). One handle
// and one socket can be open at a time; closing anything that is not open
// is a fault of the library and aborts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_device.hpp"
#include "platform/platform.hpp"

namespace qvx::fuzz {
namespace {

DeviceScript g_script;
std::size_t g_pos = 0;
std::size_t g_sent = 0;
bool g_stalled = false;
HidReport g_reports[256];
std::size_t g_report_count = 0;

constexpr platform::DevHandle kPort = 40;
constexpr platform::SockHandle kSock = 41;
bool g_port_open = false;
bool g_sock_open = false;

std::size_t left() { return g_script.bytes.size() - g_pos; }

// True once when the stall offset is reached: that wait times out.
bool stall_now() {
  if (!g_stalled && g_pos == g_script.stall_at) {
    g_stalled = true;
    return true;
  }
  return false;
}

std::size_t take(std::uint8_t *buf, std::size_t n) {
  std::size_t k = n < left() ? n : left();
  if (g_script.chunk != 0 && k > g_script.chunk) k = g_script.chunk;
  if (g_script.stall_at > g_pos && g_script.stall_at - g_pos < k) k = g_script.stall_at - g_pos;
  std::memcpy(buf, g_script.bytes.data() + g_pos, k);
  g_pos += k;
  return k;
}

}  // namespace

void script(const DeviceScript &s) {
  g_script = s;
  g_pos = 0;
  g_sent = 0;
  g_stalled = false;
  g_report_count = 0;
}
std::size_t delivered() { return g_pos; }
std::size_t sent() { return g_sent; }
bool exhausted() { return left() == 0; }
std::span<const HidReport> reports_read() { return {g_reports, g_report_count}; }
void forget_reports() { g_report_count = 0; }

void fail(const char *what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace qvx::fuzz

namespace qvx::platform {
using namespace qvx::fuzz;

void dev_close(DevHandle h) {
  check(h == kPort && g_port_open, "closed a handle that is not open");
  g_port_open = false;
}
void sleep_ms(std::uint32_t) {}
std::uint64_t now_ms() {
  static std::uint64_t t = 0;
  return t += 1;  // every look at the clock moves it on a millisecond
}

DevHandle serial_open_port(std::uint16_t, const char *, std::uint32_t) { return serial_open_path("", 0); }
DevHandle serial_open_path(const char *, std::uint32_t) {
  check(!g_port_open, "opened a second port");
  g_port_open = true;
  return kPort;
}
std::size_t serial_read(DevHandle h, std::uint8_t *buf, std::size_t n) {
  check(h == kPort && g_port_open, "read from a handle that is not open");
  if (stall_now()) return 0;  // nothing came within the time-outs
  return take(buf, n);
}
void serial_write(DevHandle h, const std::uint8_t *, std::size_t n) {
  check(h == kPort && g_port_open, "wrote to a handle that is not open");
  g_sent += n;
}

bool hid_find(char *path, std::size_t cap) {
  if (cap < 2) return false;
  std::strcpy(path, "h");
  return true;
}
DevHandle hid_open(const char *) { return serial_open_path("", 0); }
void hid_write_report(DevHandle h, const std::uint8_t *, std::size_t n) { serial_write(h, nullptr, n); }
std::size_t hid_read_report(DevHandle h, std::uint8_t *report, std::size_t cap, std::uint32_t) {
  check(h == kPort && g_port_open, "read a report from a handle that is not open");
  check(g_report_count < std::size(g_reports), "read more reports than any request needs");
  HidReport &log = g_reports[g_report_count++];
  log = {g_pos, 0};
  if (stall_now() || left() == 0) return 0;
  std::size_t n = g_script.bytes[g_pos++];
  if (n > cap) n = cap;
  if (n > left()) n = left();
  std::memcpy(report, g_script.bytes.data() + g_pos, n);
  log = {g_pos, n};
  g_pos += n;
  return n;
}

SockHandle tcp_connect(const char *, std::uint16_t, std::int32_t *) {
  check(!g_sock_open, "connected while a socket is held");
  g_sock_open = true;
  return kSock;
}
Wait sock_wait(SockHandle s, bool, std::uint32_t) {
  check(s == kSock && g_sock_open, "waited on a socket that is not open");
  if (stall_now()) return Wait::Timeout;
  if (left() == 0 && g_script.stall_at_end) return Wait::Timeout;
  return Wait::Ready;
}
int sock_send(SockHandle s, const std::uint8_t *, int n) {
  check(s == kSock && g_sock_open, "sent on a socket that is not open");
  g_sent += static_cast<std::size_t>(n);
  return n;
}
int sock_recv(SockHandle s, std::uint8_t *buf, int n) {
  check(s == kSock && g_sock_open, "received on a socket that is not open");
  check(n > 0, "asked to receive no bytes");
  return static_cast<int>(take(buf, static_cast<std::size_t>(n)));  // 0: the peer closed
}
int sock_send_now(SockHandle s, const std::uint8_t *data, int n) { return sock_send(s, data, n); }
int sock_recv_now(SockHandle s, std::uint8_t *buf, int n) {
  check(s == kSock && g_sock_open, "received on a socket that is not open");
  check(n > 0, "asked to receive no bytes");
  // A stall is left for the wait that follows, which then times out.
  if (!g_stalled && g_pos == g_script.stall_at) return kNotReady;
  if (left() == 0 && g_script.stall_at_end) return kNotReady;
  return static_cast<int>(take(buf, static_cast<std::size_t>(n)));
}
// The links by host name: the same scripted socket; a datagram is what one
// receive takes.
SockHandle net_connect(const char *host, std::uint16_t port, Net, std::int32_t *last_error) {
  return tcp_connect(host, port, last_error);
}
int dgram_send(SockHandle s, const std::uint8_t *data, int n) { return sock_send(s, data, n); }
int dgram_recv(SockHandle s, std::uint8_t *buf, int n) { return sock_recv(s, buf, n); }
std::int32_t sock_last_error() { return 104; }
void sock_release(SockHandle s) {
  check(s == kSock && g_sock_open, "released a socket that is not open");
  g_sock_open = false;
}

}  // namespace qvx::platform

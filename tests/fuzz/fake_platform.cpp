// The platform layer of the fuzz targets (see fake_device.hpp). One handle
// and one socket can be open at a time; closing anything that is not open
// is a fault of the library and aborts. Time is the device's own clock: a
// wait that times out moves it on by the wait, and every look at it by a
// millisecond, so a library that waits in a loop still sees time pass.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "fake_device.hpp"
#include "platform/platform.hpp"

namespace qvx::fuzz {
namespace {

DeviceConfig g_config;
std::uint64_t g_now = 0;
CallLog g_call;
std::uint64_t g_call_start = 0;

// The input queue of the line or the connection: bytes before g_rd were
// delivered or discarded, bytes before g_arrived have arrived.
Bytes g_stream;
std::size_t g_rd = 0;
std::size_t g_arrived = 0;
std::size_t g_stall = SIZE_MAX;  // one wait at this offset times out
// Bytes from g_arrived up to g_gap_to arrive one piece every g_gap_ms.
std::size_t g_gap_to = 0;
std::uint32_t g_gap_ms = 0;
std::uint64_t g_next_arrival = 0;

// The operation whose bytes come with its request, and where its reply
// begins and how much of it arrives in time, in g_stream.
OpScript g_op;
std::size_t g_reply_from = 0;
std::size_t g_reply_to = 0;
bool g_serial_stalled = false;  // a serial stall: nothing more comes during this call
bool g_op_pending = false;
Bytes g_request;  // bytes sent since the operation began

constexpr platform::DevHandle kPort = 40;
constexpr platform::SockHandle kSock = 41;
bool g_port_open = false;
bool g_sock_open = false;

// HID: one record per request; reports that came late wait in a queue,
// at most 64 of them as hidraw keeps for each reader (more are dropped).
struct HidRecord {
  const std::uint8_t *data;
  std::size_t size;
  bool late;
};
std::deque<HidRecord> g_hid_answers;
std::deque<HidRecord> g_hid_waiting;
bool g_hid_in_flight = false;
HidRecord g_hid_current{};
std::vector<HidReply> g_hid_replies;
std::size_t g_hid_over_waiting = 0;
constexpr std::size_t kHidQueue = 64;

void wait_report(const HidRecord &r) {
  if (g_hid_waiting.size() < kHidQueue) g_hid_waiting.push_back(r);
}

std::size_t piece(std::size_t n) { return g_config.chunk != 0 && n > g_config.chunk ? g_config.chunk : n; }

void advance_to(std::uint64_t t) {
  if (t > g_now) g_now = t;
  while (g_arrived < g_gap_to && g_next_arrival <= g_now) {
    g_arrived += piece(g_gap_to - g_arrived);
    g_next_arrival += g_gap_ms;
  }
  if (g_arrived >= g_gap_to) g_arrived = g_stream.size();
}

bool gap_pending() { return g_arrived < g_gap_to; }
std::size_t available() { return g_arrived - g_rd; }
bool stall_here() { return g_rd == g_stall; }

// Fills in transaction ids: each frame's first two bytes are a difference
// to `tid`. Frames are walked by their length fields until one runs past
// the end; the bytes from there on stay as they are.
void fill_tids(Bytes &b, std::size_t from, std::uint16_t tid) {
  std::size_t p = from;
  while (b.size() - p >= 6) {
    const std::size_t size = 6 + ((std::size_t{b[p + 4]} << 8) | b[p + 5]);
    const auto id = static_cast<std::uint16_t>(((b[p] << 8) | b[p + 1]) + tid);
    b[p] = static_cast<std::uint8_t>(id >> 8);
    b[p + 1] = static_cast<std::uint8_t>(id);
    if (size > b.size() - p) return;
    p += size;
  }
}

void append(std::span<const std::uint8_t> bytes) { g_stream.insert(g_stream.end(), bytes.begin(), bytes.end()); }

// The pending operation's bytes arrive: on TCP the ones before the reply
// and the reply, on a serial line the reply.
void materialize(std::uint16_t tid) {
  if (!g_op_pending) return;
  g_op_pending = false;
  // Whatever was still dribbling in from before has come by now.
  g_arrived = g_stream.size();
  g_gap_to = 0;
  const std::size_t start = g_stream.size();
  if (g_config.tcp) append(g_op.pre);
  const std::size_t post = g_stream.size();
  append(g_op.post);
  g_reply_from = post;
  g_reply_to = g_op.stall < g_op.post.size() ? post + g_op.stall : g_stream.size();
  if (g_config.tcp) fill_tids(g_stream, start, tid);
  g_stall = g_op.stall == SIZE_MAX || g_op.stall >= g_op.post.size() ? SIZE_MAX : post + g_op.stall;
  if (g_config.tcp && g_op.gap_ms != 0 && post < g_stream.size()) {
    g_arrived = post;
    g_gap_to = g_stream.size();
    g_gap_ms = g_op.gap_ms;
    g_next_arrival = g_now;
    advance_to(g_now);
  } else {
    g_arrived = g_stream.size();
  }
}

void sent(const std::uint8_t *data, std::size_t n) {
  g_call.sent.insert(g_call.sent.end(), data, data + n);
  g_request.insert(g_request.end(), data, data + n);
  if (g_config.tcp && g_request.size() >= 2) materialize(static_cast<std::uint16_t>((g_request[0] << 8) | g_request[1]));
}

// Delivers at most `n` bytes that have arrived, never past a pending stall.
// Each delivery takes a millisecond: a flood of frames takes time too.
std::size_t take(std::uint8_t *buf, std::size_t n) {
  std::size_t k = piece(n < available() ? n : available());
  if (g_stall > g_rd && g_stall - g_rd < k) k = g_stall - g_rd;
  if (k == 0) return 0;
  std::memcpy(buf, g_stream.data() + g_rd, k);
  g_call.got.insert(g_call.got.end(), buf, buf + k);
  g_rd += k;
  advance_to(g_now + 1);
  return k;
}

// The one wait at the stall offset times out.
bool stall_now(std::uint32_t ms) {
  if (!stall_here()) return false;
  g_stall = SIZE_MAX;
  g_now += ms;
  g_call.timed_out = true;
  return true;
}

}  // namespace

void reset_device(const DeviceConfig &c) {
  g_config = c;
  g_now = 0;
  g_stream.clear();
  g_rd = g_arrived = g_gap_to = 0;
  g_stall = SIZE_MAX;
  g_op_pending = false;
  g_request.clear();
  g_hid_answers.clear();
  g_hid_waiting.clear();
  g_hid_in_flight = false;
  g_hid_replies.clear();
  g_hid_over_waiting = 0;
}

void begin_op(const OpScript &s) {
  g_op = s;
  g_op_pending = true;
  g_request.clear();
  if (!g_config.tcp) {
    append(s.pre);
    g_arrived = g_stream.size();
  }
}

void begin_call() {
  g_call = CallLog{};
  g_call_start = g_now;
  g_serial_stalled = false;
}

std::span<const std::uint8_t> reply_in_time() {
  return std::span<const std::uint8_t>(g_stream).subspan(g_reply_from, g_reply_to - g_reply_from);
}

const CallLog &call_log() {
  g_call.elapsed_ms = g_now - g_call_start;
  return g_call;
}

std::span<const std::uint8_t> tcp_stream() { return {g_stream.data(), g_rd}; }
bool connected() { return g_sock_open; }

void begin_hid_op(std::span<const std::uint8_t> records) {
  g_hid_answers.clear();
  g_hid_replies.clear();
  for (std::size_t p = 0; p + 2 <= records.size();) {
    const std::uint8_t flags = records[p];
    std::size_t n = records[p + 1];
    if (n > records.size() - p - 2) n = records.size() - p - 2;
    const HidRecord r{records.data() + p + 2, n, (flags & 1) != 0};
    if (!(flags & 2)) g_hid_answers.push_back(r);
    else if (n > 0) wait_report(r);  // a report of no bytes never waits
    p += 2 + n;
  }
}

std::span<const HidReply> hid_replies() { return g_hid_replies; }
std::size_t hid_requests_over_waiting() { return g_hid_over_waiting; }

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
void sleep_ms(std::uint32_t ms) { advance_to(g_now + ms); }
std::uint64_t now_ms() {
  advance_to(g_now + 1);
  return g_now;
}
std::uint64_t now_us() { return now_ms() * 1000; }

DevHandle serial_open_port(std::uint16_t, const char *, std::uint32_t, const LineFormat &, std::int32_t *) {
  return serial_open_path("", 0);
}
DevHandle serial_open_path(const char *, std::uint32_t, const LineFormat &, std::int32_t *) {
  check(!g_port_open, "opened a second port");
  g_port_open = true;
  return kPort;
}
std::int32_t serial_set_format(DevHandle, const LineFormat &) { return 0; }
std::int32_t serial_set_rs485(DevHandle, const Rs485 &) { return 0; }
// A read gets all it asks for that has come. At the stall the reply stops
// coming for the rest of this call: what follows arrives after it.
std::size_t serial_read(DevHandle h, std::uint8_t *buf, std::size_t n) {
  check(h == kPort && g_port_open, "read from a handle that is not open");
  if (g_serial_stalled || stall_now(static_cast<std::uint32_t>(n + 100))) {
    g_serial_stalled = true;
    return 0;
  }
  std::size_t k = n < available() ? n : available();
  if (g_stall > g_rd && g_stall - g_rd < k) {
    k = g_stall - g_rd;
    g_stall = SIZE_MAX;
    g_serial_stalled = true;
  }
  if (k > 0) {
    std::memcpy(buf, g_stream.data() + g_rd, k);
    g_call.got.insert(g_call.got.end(), buf, buf + k);
    g_rd += k;
  }
  if (k < n) advance_to(g_now + 100);  // the interval time-out ended the read
  return k;
}
// A piece of a longer read: the same as a read of its own, since the
// device's bytes come at once or, after a stall, not in this call at all.
std::size_t serial_read_until(DevHandle h, std::uint8_t *buf, std::size_t n, std::uint64_t, std::uint64_t *last_byte_ms,
                              std::uint32_t) {
  const std::size_t k = serial_read(h, buf, n);
  if (k > 0) *last_byte_ms = g_now;
  return k;
}
// The device's bytes come at once, so there is nothing to sleep for. Once
// `want` bytes are in, the read also takes what else has come (never past a
// stall), up to `n`, without a wait.
std::size_t serial_read_paced(DevHandle h, std::uint8_t *buf, std::size_t n, std::size_t want, std::uint64_t deadline,
                              std::uint64_t *last_byte_ms, LinePace &, std::uint32_t, std::int32_t *) {
  check(n >= want, "a paced read with less room than it wants");
  const std::size_t k = serial_read_until(h, buf, want, deadline, last_byte_ms);
  if (k < want || g_serial_stalled) return k;
  std::size_t more = n - k < available() ? n - k : available();
  if (g_stall >= g_rd && g_stall - g_rd < more) more = g_stall - g_rd;
  std::memcpy(buf + k, g_stream.data() + g_rd, more);
  g_call.got.insert(g_call.got.end(), buf + k, buf + k + more);
  g_rd += more;
  return k + more;
}
std::int32_t serial_write(DevHandle h, const std::uint8_t *data, std::size_t n) {
  check(h == kPort && g_port_open, "wrote to a handle that is not open");
  if (available() > 0) g_call.queued_at_request = true;
  g_call.sent.insert(g_call.sent.end(), data, data + n);
  materialize(0);
  return 0;
}
// What has come, without a wait: the library takes it in only to throw it
// away (bytes that came while it waited out a late reply), so it counts as
// discarded, not as delivered.
int serial_read_now(DevHandle h, std::uint8_t *buf, std::size_t n) {
  check(h == kPort && g_port_open, "read from a handle that is not open");
  std::size_t k = n < available() ? n : available();
  if (g_stall > g_rd && g_stall - g_rd < k) k = g_stall - g_rd;
  std::memcpy(buf, g_stream.data() + g_rd, k);
  g_call.discarded += k;
  g_rd += k;
  return static_cast<int>(k);
}
// A wait on the port: what has come wakes it; else the device sends nothing
// more of its own and the wait runs out on the device's clock.
int wait_readable(WaitItem *items, std::size_t n, std::uint32_t ms) {
  check(n == 1 && items[0].handle == kPort && !items[0].socket, "waited on a link the fuzzed calls do not use");
  items[0].ready = available() > 0;
  if (!items[0].ready) advance_to(g_now + ms);
  return items[0].ready ? 1 : 0;
}
void *pages_take(std::size_t) { return nullptr; }
void pages_give_back(void *, std::size_t) {}

// Discards what is queued on the input, as tcflush(TCIFLUSH) does.
bool serial_discard_input(DevHandle h) {
  check(h == kPort && g_port_open, "discarded the input of a handle that is not open");
  const bool any = available() > 0;
  g_call.discarded += available();
  g_rd = g_arrived;
  if (g_stall < g_rd) g_stall = SIZE_MAX;
  return any;
}
// The silence before a request passes on the device's clock; what comes
// meanwhile is thrown away, as the real wait does.
std::uint64_t serial_wait_quiet(DevHandle h, std::uint64_t since_us, std::uint32_t quiet_us, std::uint64_t) {
  advance_to((since_us + quiet_us + 999) / 1000);
  if (serial_discard_input(h)) since_us = now_us();
  return since_us;
}

bool hid_find(char *path, std::size_t cap) {
  if (cap < 2) return false;
  std::strcpy(path, "h");
  return true;
}
// A new open of a hidraw node sees no report that came before it.
DevHandle hid_open(const char *) {
  g_hid_waiting.clear();
  return serial_open_path("", 0);
}
void hid_write_report(DevHandle h, const std::uint8_t *, std::size_t n) {
  check(h == kPort && g_port_open, "wrote a report to a handle that is not open");
  check(n == 65, "a report of other than 65 bytes");
  if (!g_hid_waiting.empty()) ++g_hid_over_waiting;
  g_hid_in_flight = true;
  if (g_hid_answers.empty()) {
    g_hid_current = {nullptr, 0, false};
  } else {
    g_hid_current = g_hid_answers.front();
    g_hid_answers.pop_front();
  }
}
std::size_t hid_read_report(DevHandle h, std::uint8_t *report, std::size_t cap, std::uint32_t) {
  check(h == kPort && g_port_open, "read a report from a handle that is not open");
  HidRecord r{nullptr, 0, false};
  if (!g_hid_waiting.empty()) {
    r = g_hid_waiting.front();  // a report that was there first comes first
    g_hid_waiting.pop_front();
  } else if (g_hid_in_flight && !g_hid_current.late) {
    r = g_hid_current;
  }
  if (g_hid_in_flight) {
    g_hid_in_flight = false;
    g_hid_replies.push_back({r.data, r.size});
    if (g_hid_current.late && g_hid_current.size > 0) wait_report(g_hid_current);
  }
  if (r.size == 0) return 0;
  const std::size_t n = r.size < cap ? r.size : cap;
  std::memcpy(report, r.data, n);
  return n;
}
// Drops every input report already waiting.
void hid_discard_input(DevHandle h) {
  check(h == kPort && g_port_open, "discarded the reports of a handle that is not open");
  g_hid_waiting.clear();
}

SockHandle tcp_connect(const char *, std::uint16_t, std::int32_t *, std::int32_t *os_error) {
  if (os_error != nullptr) *os_error = 0;
  check(!g_sock_open, "connected while a socket is held");
  g_sock_open = true;
  g_stream.clear();  // a new connection: nothing of the old stream
  g_rd = g_arrived = g_gap_to = 0;
  g_stall = SIZE_MAX;
  return kSock;
}
Wait sock_wait(SockHandle s, bool for_write, std::uint32_t ms) {
  check(s == kSock && g_sock_open, "waited on a socket that is not open");
  if (for_write) return Wait::Ready;
  if (stall_now(ms)) return Wait::Timeout;
  if (available() > 0) return Wait::Ready;
  if (gap_pending()) {
    if (g_next_arrival > g_now + ms) {
      g_now += ms;
      g_call.timed_out = true;
      return Wait::Timeout;
    }
    advance_to(g_next_arrival);
    return Wait::Ready;
  }
  if (g_config.stall_at_end) {
    g_now += ms;
    g_call.timed_out = true;
    return Wait::Timeout;
  }
  return Wait::Ready;  // the peer closed: recv gives 0
}
int sock_send(SockHandle s, const std::uint8_t *data, int n) {
  check(s == kSock && g_sock_open, "sent on a socket that is not open");
  sent(data, static_cast<std::size_t>(n));
  return n;
}
int sock_recv(SockHandle s, std::uint8_t *buf, int n) {
  check(s == kSock && g_sock_open, "received on a socket that is not open");
  check(n > 0, "asked to receive no bytes");
  if (available() == 0 && gap_pending()) advance_to(g_next_arrival);  // a blocking receive waits
  return static_cast<int>(take(buf, static_cast<std::size_t>(n)));  // 0: the peer closed
}
int sock_send_now(SockHandle s, const std::uint8_t *data, int n) { return sock_send(s, data, n); }
int sock_recv_now(SockHandle s, std::uint8_t *buf, int n) {
  check(s == kSock && g_sock_open, "received on a socket that is not open");
  check(n > 0, "asked to receive no bytes");
  // A stall is left for the wait that follows, which then times out.
  if (stall_here() || available() == 0) {
    if (stall_here() || gap_pending() || g_config.stall_at_end || g_rd < g_stream.size()) return kNotReady;
    return 0;
  }
  return static_cast<int>(take(buf, static_cast<std::size_t>(n)));
}
// A blocking receive with a time limit on the socket: what has arrived, or
// the next piece within `ms`, or the end of the connection.
int sock_recv_within(SockHandle s, std::uint8_t *buf, int n, std::uint32_t ms, RecvLimit &) {
  check(s == kSock && g_sock_open, "received on a socket that is not open");
  check(n > 0, "asked to receive no bytes");
  if (stall_now(ms)) return kNotReady;
  if (available() == 0) {
    if (gap_pending()) {
      if (g_next_arrival > g_now + ms) {
        g_now += ms;
        g_call.timed_out = true;
        return kNotReady;
      }
      advance_to(g_next_arrival);
    } else if (g_config.stall_at_end) {
      g_now += ms;
      g_call.timed_out = true;
      return kNotReady;
    }
  }
  return static_cast<int>(take(buf, static_cast<std::size_t>(n)));  // 0: the peer closed
}
// The links by host name: the same scripted socket; a datagram is what one
// receive takes.
SockHandle net_connect(const char *host, std::uint16_t port, Net, std::int32_t *last_error, std::uint64_t *,
                       std::int32_t *os_error) {
  return tcp_connect(host, port, last_error, os_error);
}
int dgram_send(SockHandle s, const std::uint8_t *data, int n) { return sock_send(s, data, n); }
int dgram_recv(SockHandle s, std::uint8_t *buf, int n) { return sock_recv(s, buf, n); }
std::int32_t sock_last_error() { return 104; }
void sock_release(SockHandle s) {
  check(s == kSock && g_sock_open, "released a socket that is not open");
  g_sock_open = false;
  g_call.released = true;
}

}  // namespace qvx::platform

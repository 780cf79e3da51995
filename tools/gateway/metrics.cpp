/*
 * Renders the gateway's counters as Prometheus text and serves it over HTTP. prometheus_text walks
 * a table of per-device counters, then adds the round-trip summary, the record count and, with a
 * publisher, the broker's figures. MetricsServer::start binds the socket and starts a thread,
 * whose run loop accepts one client at a time and lets answer read the request and write the
 * reply. The body comes from the render callback, which is called on that thread, so the data it
 * reads must be guarded for that.
 */
#include "metrics.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace qvx::gw {
namespace {

// One row per metric: name, type and help go into head, and get picks the value out of a device's
// stats. The getters are lambdas without captures, which is what lets them convert to a plain
// function pointer.
struct Counter {
  const char *name, *type, *help;
  double (*get)(const DeviceStats &);
};

const Counter kDeviceCounters[] = {
    {"quorvex_gateway_device_up", "gauge", "1 while the device answers, 0 once it counts as offline",
     [](const DeviceStats &s) { return s.online ? 1.0 : 0.0; }},
    {"quorvex_gateway_polls_total", "counter", "Poll cycles of the device",
     [](const DeviceStats &s) { return static_cast<double>(s.polls); }},
    {"quorvex_gateway_failed_polls_total", "counter", "Poll cycles in which no request was answered",
     [](const DeviceStats &s) { return static_cast<double>(s.failed_polls); }},
    {"quorvex_gateway_requests_total", "counter", "Read requests sent",
     [](const DeviceStats &s) { return static_cast<double>(s.requests); }},
    {"quorvex_gateway_replies_total", "counter", "Replies stored",
     [](const DeviceStats &s) { return static_cast<double>(s.replies); }},
    {"quorvex_gateway_timeouts_total", "counter", "Requests without a reply in time",
     [](const DeviceStats &s) { return static_cast<double>(s.timeouts); }},
    {"quorvex_gateway_bad_frames_total", "counter", "Replies that were not the exact reply",
     [](const DeviceStats &s) { return static_cast<double>(s.bad_frames); }},
    {"quorvex_gateway_exceptions_total", "counter", "Exception replies",
     [](const DeviceStats &s) { return static_cast<double>(s.exceptions); }},
    {"quorvex_gateway_link_failures_total", "counter", "Failed connects and links lost",
     [](const DeviceStats &s) { return static_cast<double>(s.link_failures); }},
    {"quorvex_gateway_writes_total", "counter", "Writes carried out",
     [](const DeviceStats &s) { return static_cast<double>(s.writes); }},
    {"quorvex_gateway_failed_writes_total", "counter", "Writes the device did not acknowledge",
     [](const DeviceStats &s) { return static_cast<double>(s.failed_writes); }},
    {"quorvex_gateway_last_round_trip_seconds", "gauge", "Round trip of the last reply",
     [](const DeviceStats &s) { return s.last_round_trip_s; }},
};

// For labels device="plc1" and v 42 the line is NAME{device="plc1"} 42. %.17g carries a double
// without loss, and its longest output fits well within 64 bytes.
void line(std::string &out, const char *name, const std::string &labels, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  out += name;
  if (!labels.empty()) out += "{" + labels + "}";
  out += " ";
  out += buf;
  out += "\n";
}

void head(std::string &out, const char *name, const char *type, const char *help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

std::string prometheus_text(const EngineStats &e, const std::optional<PublisherStats> &p) {
  std::string out;
  // The metric is the outer loop because the text format wants the samples of one metric together,
  // under its HELP and TYPE lines.
  for (const Counter &c : kDeviceCounters) {
    head(out, c.name, c.type, c.help);
    for (const DeviceStats &d : e.devices) line(out, c.name, "device=\"" + d.name + "\"", c.get(d));
  }
  head(out, "quorvex_gateway_round_trip_seconds", "summary", "Round trips of the replies stored");
  // A summary without quantiles: sum over count gives the mean, so 1.5 s over 30 replies is 0.05
  // s.
  for (const DeviceStats &d : e.devices) {
    line(out, "quorvex_gateway_round_trip_seconds_sum", "device=\"" + d.name + "\"", d.round_trip_sum_s);
    line(out, "quorvex_gateway_round_trip_seconds_count", "device=\"" + d.name + "\"", static_cast<double>(d.replies));
  }
  head(out, "quorvex_gateway_records_total", "counter", "Value records handed on");
  line(out, "quorvex_gateway_records_total", "", static_cast<double>(e.records));
  // Without a publisher these metrics are left out instead of being shown as 0.
  if (p) {
    head(out, "quorvex_gateway_broker_connected", "gauge", "1 while the broker is connected");
    line(out, "quorvex_gateway_broker_connected", "", p->connected ? 1 : 0);
    head(out, "quorvex_gateway_published_total", "counter", "Records the broker acknowledged");
    line(out, "quorvex_gateway_published_total", "", static_cast<double>(p->published));
    head(out, "quorvex_gateway_queue_records", "gauge", "Records waiting in the disk queue");
    line(out, "quorvex_gateway_queue_records", "", static_cast<double>(p->queued));
    head(out, "quorvex_gateway_queue_bytes", "gauge", "Bytes the disk queue's records take");
    line(out, "quorvex_gateway_queue_bytes", "", static_cast<double>(p->queued_bytes));
    head(out, "quorvex_gateway_queue_dropped_total", "counter", "Records dropped past the disk queue's bound");
    line(out, "quorvex_gateway_queue_dropped_total", "", static_cast<double>(p->dropped));
    head(out, "quorvex_gateway_broker_connects_total", "counter", "Connections the broker accepted");
    line(out, "quorvex_gateway_broker_connects_total", "", static_cast<double>(p->connects));
  }
  return out;
}

std::unique_ptr<MetricsServer> MetricsServer::start(const std::string &host, std::uint16_t port, Render render,
                                                    std::string &error) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST keeps getaddrinfo from asking a name server; localhost is the one name let
  // through.
  hints.ai_flags = AI_PASSIVE | (host == "localhost" ? 0 : AI_NUMERICHOST);
  addrinfo *res = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
    error = "--metrics: '" + host + "' is not a numeric address or localhost: " + gai_strerror(rc);
    return nullptr;
  }
  int fd = -1;
  // The first address that binds and listens wins. After a failure fd goes back to -1, which is
  // what keeps the loop going. The list is freed after the loop, because a points into it.
  for (addrinfo *a = res; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    const int one = 1;
    // Lets a restarted gateway bind while connections of the previous run are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 16) != 0) {
      error = "--metrics: cannot listen on " + host + ":" + service + ": " + std::strerror(errno);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(res);
  if (fd < 0) return nullptr;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // Asked from the socket because port 0 lets the system choose; port() then tells the real one.
  getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
  const std::uint16_t bound = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                                                             : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
  std::unique_ptr<MetricsServer> s(new MetricsServer(fd, bound, std::move(render)));
  // The thread keeps a raw pointer, so it starts once the object is complete. The object stays at
  // its heap address when the unique_ptr moves to the caller.
  s->thread_ = std::thread([p = s.get()] { p->run(); });
  return s;
}

MetricsServer::~MetricsServer() {
  // The order matters: the flag ends run, join waits for that, and the descriptor is closed last
  // so that run does not poll one that is closed or already reused.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close(fd_);
}

void MetricsServer::run() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 200 ms limit is how an idle thread comes to see stop_.
    if (poll(&p, 1, 200) <= 0) continue;
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    answer(c);
    close(c);
  }
}

// Reads the request head (8 KiB and 2 s at most) and answers it.
void MetricsServer::answer(int client) {
  std::string req;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  char buf[2048];
  while (req.find("\r\n\r\n") == std::string::npos && req.size() < 8192) {
    // One deadline covers the whole head, so a client that sends byte by byte gets no more than
    // the 2 s in all. When time runs out or the client leaves, the connection closes without an
    // answer.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    pollfd p{client, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return;
    const ssize_t n = recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    req.append(buf, static_cast<std::size_t>(n));
  }
  std::string status = "200 OK", type = "text/plain; version=0.0.4; charset=utf-8", body;
  // "GET /metrics HTTP/1.1" has spaces at 3 and 12, so the path is the 8 characters from 4.
  // Without a space, sp1 + 1 wraps to 0, the whole text becomes the method and 405 follows. The
  // path is compared whole: "/metrics?x=1" gets 404.
  const auto sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
  const std::string method = req.substr(0, sp1);
  const std::string path = sp1 == std::string::npos ? "" : req.substr(sp1 + 1, sp2 - sp1 - 1);
  if (method != "GET" && method != "HEAD") {
    status = "405 Method Not Allowed";
    body = "GET /metrics\n";
  } else if (path == "/metrics") {
    body = render_();
  } else {
    status = "404 Not Found";
    body = "the metrics are at /metrics\n";
  }
  std::string resp = "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  if (method != "HEAD") resp += body;
  std::size_t off = 0;
  // send may take just a part. MSG_NOSIGNAL turns a client that has gone away into an error here
  // instead of a SIGPIPE.
  while (off < resp.size()) {
    const ssize_t n = send(client, resp.data() + off, resp.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace qvx::gw

#include "server.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "assets.hpp"
#include "connection_threads.hpp"
#include "link_files.hpp"
#include "serial_ports.hpp"
#include "web_args.hpp"

namespace qvx::web {
namespace {

using nlohmann::json;

// The longest a handler thread is held by one command; after that the client gets 202 and the job
// stays queued.
constexpr auto kCommandWait = std::chrono::seconds(10);
constexpr auto kKeepAliveEvery = std::chrono::milliseconds(15000);

// With the default error handler, dump() throws on invalid UTF-8. Replacing the bad bytes lets
// messages that echo request text go out.
void send_json(httplib::Response &res, int status, const json &j) {
  res.status = status;
  res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void refuse(httplib::Response &res, int status, const std::string &error) {
  send_json(res, status, {{"ok", false}, {"error", error}});
}

// Changes ASCII letters only, whatever the locale; host names and media types compare without
// regard to case.
std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// A listening socket that no second server can share: SO_REUSEADDR lets a
// restart bind while old connections linger, and on Linux never lets two
// sockets listen on one port; SO_REUSEPORT (the library's default) would.
// The connections inherit a send buffer of fixed size, so an event stream
// whose client does not read fills it within seconds and ends at the write
// time-out, instead of growing a buffer of megabytes first.
void listen_options(int sock) {
  const int yes = 1, send_buffer = 16 * 1024;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
}

// Why `host`:`port` cannot be bound, found by binding it the same way.
std::string bind_error(const std::string &host, std::uint16_t port) {
  addrinfo hints{}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res)
    return "not an address of this machine";
  const int s = socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string why = "cannot open a socket";
  if (s >= 0) {
    listen_options(s);
    if (::bind(s, res->ai_addr, res->ai_addrlen) != 0) {
      why = errno == EADDRINUSE ? "the port is in use (another quorvex-web, or another server, listens there)"
                                : errno == EADDRNOTAVAIL ? "not an address of this machine"
                                                         : std::strerror(errno);
    } else {
      why = "the port was taken meanwhile";
    }
    close(s);
  }
  freeaddrinfo(res);
  return why;
}

// This machine's addresses, the Host names of a page served on all of them.
std::vector<std::string> local_addresses() {
  std::vector<std::string> out;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs *a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6)) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    const void *at = a->ifa_addr->sa_family == AF_INET
                         ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr)
                         : static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(a->ifa_addr)->sin6_addr);
    if (inet_ntop(a->ifa_addr->sa_family, at, buf, sizeof buf)) out.emplace_back(buf);
  }
  freeifaddrs(list);
  return out;
}

std::string ssl_error() {
  char buf[256] = "unknown error";
  if (const unsigned long e = ERR_get_error()) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// The certificate chain and its key, checked to belong together; TLS 1.2 at least.
bool load_tls(SSL_CTX &ctx, const ServeOptions &o, std::string &error) {
  SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(&ctx, o.tls_cert.c_str()) != 1) {
    error = "--tls-cert " + o.tls_cert + ": " + ssl_error();
    return false;
  }
  const bool loaded = SSL_CTX_use_PrivateKey_file(&ctx, o.tls_key.c_str(), SSL_FILETYPE_PEM) == 1;
  if (!loaded && ERR_GET_REASON(ERR_peek_last_error()) != X509_R_KEY_VALUES_MISMATCH) {
    error = "--tls-key " + o.tls_key + ": " + ssl_error();
    return false;
  }
  if (!loaded || SSL_CTX_check_private_key(&ctx) != 1) {
    ERR_clear_error();
    error = "--tls-key " + o.tls_key + " is not the key of the certificate in " + o.tls_cert;
    return false;
  }
  return true;
}

RequestView view_of(const httplib::Request &req) {
  RequestView v;
  v.method = req.method;
  const std::string_view target = req.target;
  const std::size_t q = target.find('?');
  v.path = target.substr(0, q);
  if (q != std::string_view::npos) v.query = target.substr(q + 1);
  const auto header = [&](const char *name, std::string_view &out, bool *has) {
    const auto it = req.headers.find(name);
    if (it == req.headers.end()) return;
    out = it->second;
    if (has) *has = true;
  };
  header("Host", v.host, &v.has_host);
  header("Origin", v.origin, &v.has_origin);
  header("Cookie", v.cookie, nullptr);
  header("Authorization", v.authorization, nullptr);
  return v;
}

}  // namespace

WebServer::WebServer(PollLoop &loop, Hub &hub, const Capabilities &caps) : loop_(loop), hub_(hub), caps_(caps) {}

// Defined here because unique_ptr needs the complete httplib::Server to delete it, and the header
// only declares that class.
WebServer::~WebServer() = default;

int WebServer::bind(const ServeOptions &o, std::string &error) {
  if (!o.tls_cert.empty()) {
    http_.reset(new httplib::SSLServer([&](SSL_CTX &ctx) { return load_tls(ctx, o, error); }));
    if (!http_->is_valid()) {
      if (error.empty()) error = "cannot set up TLS: " + ssl_error();
      return -1;
    }
  } else {
    http_.reset(new httplib::Server);
  }
  http_->new_task_queue = [] { return new ConnectionThreads; };
  http_->set_socket_options(listen_options);
  http_->set_tcp_nodelay(true);
  http_->set_payload_max_length(kMaxBody);
  http_->set_read_timeout(5, 0);
  // An event stream whose client does not read ends once the socket has
  // taken no byte for this long.
  http_->set_write_timeout(5, 0);
  http_->set_keep_alive_timeout(5);
  routes();

  policy_ = AccessPolicy{o.host, 0, !o.tls_cert.empty(), {}, {}, o.token};
  for (const std::string &n : o.allow_hosts) policy_.names.push_back(lower(n));
  if (is_wildcard(o.host)) policy_.local = local_addresses();
  const std::string addr = o.host == "localhost" ? "127.0.0.1" : o.host;
  const int port = o.port == 0 ? http_->bind_to_any_port(addr) : http_->bind_to_port(addr, o.port) ? o.port : -1;
  if (port < 0) {
    error = bind_error(addr, o.port);
    return -1;
  }
  policy_.port = static_cast<std::uint16_t>(port);
  return port;
}

void WebServer::run() { http_->listen_after_bind(); }

void WebServer::stop() {
  hub_.stop();  // ends the event streams, so their threads return
  http_->stop();
  // A client that dribbles its request or idles on its connection would
  // hold its thread, and the stop, until it left.
  shut_connections_to(policy_.port);
}

void WebServer::routes() {
  httplib::Server &s = *http_;

  // Every request passes the access policy first (Host, Origin, token); a
  // command must also be JSON, so a form on another site cannot post one.
  s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
    const Verdict v = check_access(policy_, view_of(req));
    if (v.status == 0) return httplib::Server::HandlerResponse::Unhandled;
    if (v.status == 303) {
      res.status = 303;
      res.set_header("Location", v.location);
      res.set_header("Set-Cookie", v.set_cookie);
      res.set_header("Cache-Control", "no-store");
      res.set_header("Referrer-Policy", "no-referrer");
    } else {
      refuse(res, v.status, v.error);
    }
    return httplib::Server::HandlerResponse::Handled;
  });

  for (const Asset &a : assets()) {
    s.Get(a.url, [a](const httplib::Request &, httplib::Response &res) {
      res.set_header("Cache-Control", "no-cache");
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Referrer-Policy", "no-referrer");
      res.set_header("Content-Security-Policy",
                     "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
                     "frame-ancestors 'none'");
      res.set_content(reinterpret_cast<const char *>(a.data), a.size, a.type);
    });
  }

  // Streams are not counted: each holds only its own thread, and one whose
  // client does not read ends at the write time-out.
  s.Get("/events", [this](const httplib::Request &, httplib::Response &res) {
    res.set_header("Cache-Control", "no-store");
    auto seq = std::make_shared<std::uint64_t>(0);
    auto started = std::make_shared<bool>(false);
    res.set_chunked_content_provider("text/event-stream", [this, seq, started](std::size_t, httplib::DataSink &sink) {
      std::vector<std::string> out;
      if (!*started) {
        *started = true;
        out = hub_.latest(*seq);
        out.insert(out.begin(), "retry: 1000\n\n");
      } else if (!hub_.wait(*seq, out, kKeepAliveEvery)) {
        sink.done();
        return true;
      }
      if (out.empty()) out.push_back(": keep-alive\n\n");
      for (const std::string &ev : out)
        if (!sink.write(ev.data(), ev.size())) return false;
      return true;
    });
  });

  s.Get("/api/state", [this](const httplib::Request &, httplib::Response &res) {
    send_json(res, 200, {{"hello", json::parse(hub_.latest_json("hello"))},
                         {"settings", loop_.settings()},
                         {"poll", json::parse(hub_.latest_json("poll"))}});
  });

  // The last hour of one polled value: GET /api/history?key=0:holding:1000:uint16:high.
  s.Get("/api/history", [this](const httplib::Request &req, httplib::Response &res) {
    std::vector<double> t, v;
    const std::string key = req.get_param_value("key");
    if (!loop_.history().series(key, t, v)) {
      refuse(res, 404, "no polled value has the key '" + key.substr(0, 80) + "'");
      return;
    }
    json values = json::array();
    for (double x : v) values.push_back(std::isfinite(x) ? json(x) : json(nullptr));
    send_json(res, 200, {{"key", key}, {"t", t}, {"v", values}});
  });

  s.Get("/api/workspace", [this](const httplib::Request &, httplib::Response &res) {
    res.set_header("Content-Disposition", "attachment; filename=\"quorvex-web-workspace.json\"");
    res.status = 200;
    res.set_content(loop_.workspace().dump(2) + "\n", "application/json");
  });

  s.Get("/api/ports", [](const httplib::Request &, httplib::Response &res) {
    json ports = json::array();
    for (const SerialPort &p : serial_ports()) ports.push_back({{"path", p.path}, {"device", p.device}});
    send_json(res, 200, {{"ports", ports}});
  });

  s.Get("/api/command", [](const httplib::Request &, httplib::Response &res) {
    refuse(res, 405, "POST a JSON command to /api/command");
  });

  s.Post("/api/command", [this](const httplib::Request &req, httplib::Response &res) {
    if (lower(req.get_header_value("Content-Type")).rfind("application/json", 0) != 0) {
      refuse(res, 415, "commands are JSON: send Content-Type: application/json");
      return;
    }
    Parsed p = parse_command(req.body, caps_);
    if (!p.command) {
      refuse(res, 400, p.error);
      return;
    }
    // The files a link names are checked here too, so a path that is no
    // tty, or no file for TLS, is refused before the command changes anything.
    if (const auto *c = std::get_if<ConnectCmd>(&*p.command)) {
      if (const std::string why = check_link_files(c->link); !why.empty()) {
        refuse(res, 400, why);
        return;
      }
    }
    if (const auto *l = std::get_if<LoadCmd>(&*p.command)) {
      if (const std::string why = check_files(l->settings); !why.empty()) {
        refuse(res, 400, "workspace: " + why + "; nothing loaded");
        return;
      }
    }
    const CommandResult r = loop_.submit(std::move(*p.command), kCommandWait);
    if (!r.done) {
      send_json(res, 202, {{"ok", true}, {"message", "queued: the device is slow to answer; it runs after the current poll"}});
      return;
    }
    if (!r.ok && r.message.rfind("busy", 0) == 0) {
      refuse(res, 503, r.message);
      return;
    }
    send_json(res, 200, {{"ok", r.ok}, {"message", r.message}, {"settings", loop_.settings()}});
  });

  s.set_error_handler([](const httplib::Request &, httplib::Response &res) {
    if (!res.body.empty() || res.status == 303) return;
    if (res.status == 413) refuse(res, 413, "request too large: at most " + std::to_string(kMaxBody) + " bytes");
    else if (res.status == 404) refuse(res, 404, "not found");
    else refuse(res, res.status, "bad request");
  });
  s.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
    refuse(res, 500, "internal error");
  });
}

}  // namespace qvx::web

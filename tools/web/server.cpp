/*
 * Connects HTTP requests to the two objects behind the page: event streams and the last poll come
 * from the hub, commands go to the poll loop and wait for its answer. The constructor registers
 * the handlers; bind() must then succeed before run(), which blocks while it serves. bind() also
 * records the host and port that the Host check compares with. Since run() occupies its thread,
 * stop() has to come from another one.
 */
#include "server.hpp"

#include <httplib.h>

#include "assets.hpp"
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

}  // namespace

WebServer::WebServer(PollLoop &loop, Hub &hub, const Capabilities &caps)
    : loop_(loop), hub_(hub), caps_(caps), http_(new httplib::Server) {
  // Every open event stream holds a thread; the rest answer commands.
  http_->new_task_queue = [] { return new httplib::ThreadPool(Hub::kMaxStreams + 8); };
  http_->set_payload_max_length(kMaxBody);
  http_->set_read_timeout(5, 0);
  http_->set_write_timeout(5, 0);
  http_->set_keep_alive_timeout(5);
  routes();
}

// Defined here because unique_ptr needs the complete httplib::Server to delete it, and the header
// only declares that class.
WebServer::~WebServer() = default;

int WebServer::bind(const std::string &host, std::uint16_t port) {
  host_ = host;
  // localhost can resolve to ::1 first, so it is pinned to the IPv4 loopback. host_ keeps the name
  // as given, for the URL and the Host check.
  const std::string addr = host == "localhost" ? "127.0.0.1" : host;
  if (port == 0) port_ = http_->bind_to_any_port(addr);
  else port_ = http_->bind_to_port(addr, port) ? port : -1;
  return port_;
}

void WebServer::run() { http_->listen_after_bind(); }

void WebServer::stop() {
  hub_.stop();  // ends the event streams, so their threads return
  http_->stop();
}

void WebServer::routes() {
  httplib::Server &s = *http_;

  // Served on loopback, the page answers only to loopback names, so a web
  // site cannot reach it through a name that resolves to 127.0.0.1; and a
  // command must come from the page itself, as JSON, so a form or script on
  // another site cannot post one.
  s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
    if (is_loopback(host_) && req.has_header("Host")) {
      const std::string h = lower(req.get_header_value("Host"));
      const std::string p = ":" + std::to_string(port_);
      if (h != "127.0.0.1" + p && h != "localhost" + p && h != "[::1]" + p && h != lower(host_) + p) {
        refuse(res, 403, "unknown Host '" + h.substr(0, 80) + "': the page is served on " + page_url(host_, static_cast<std::uint16_t>(port_)));
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (req.method == "POST" && req.has_header("Origin")) {
      const std::string origin = lower(req.get_header_value("Origin"));
      // Comparing with the request's own Host works for every listen address. The Origin "null" of
      // a sandboxed page fails too, while a command-line client that sends no Origin passes.
      if (origin != "http://" + lower(req.get_header_value("Host"))) {
        refuse(res, 403, "commands are accepted only from the page itself");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  for (const Asset &a : assets()) {
    // The handler outlives the loop, so it holds its own copy of the asset entry; the bytes stay
    // where a.data points.
    s.Get(a.url, [a](const httplib::Request &, httplib::Response &res) {
      res.set_header("Cache-Control", "no-cache");
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Content-Security-Policy",
                     "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
                     "frame-ancestors 'none'");
      res.set_content(reinterpret_cast<const char *>(a.data), a.size, a.type);
    });
  }

  s.Get("/events", [this](const httplib::Request &, httplib::Response &res) {
    // A successful join() takes one of the stream places and must be matched by leave() in the
    // callback at the end; a refused one has nothing to give back.
    if (!hub_.join()) {
      refuse(res, 503, "too many open pages (at most " + std::to_string(Hub::kMaxStreams) + ")");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    // The provider is called again and again for one stream, so its position and first-call flag
    // live on the heap, shared by those calls.
    auto seq = std::make_shared<std::uint64_t>(0);
    auto started = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, seq, started](std::size_t, httplib::DataSink &sink) {
          std::vector<std::string> out;
          if (!*started) {
            *started = true;
            // A new page gets the present state at once instead of waiting for the next poll. The
            // retry line tells the browser to reconnect one second after a lost stream.
            out = hub_.latest(*seq);
            out.insert(out.begin(), "retry: 1000\n\n");
          } else if (!hub_.wait(*seq, out, kKeepAliveEvery)) {
            sink.done();
            return true;
          }
          // Nothing new arrived within the wait. A line starting with a colon is ignored by the
          // browser, but writing it reveals a closed connection.
          if (out.empty()) out.push_back(": keep-alive\n\n");
          for (const std::string &ev : out)
            if (!sink.write(ev.data(), ev.size())) return false;
          return true;
        },
        [this](bool) { hub_.leave(); });
  });

  s.Get("/api/state", [this](const httplib::Request &, httplib::Response &res) {
    // The hub hands out JSON text; parsing it makes the values nest as objects instead of quoted
    // strings.
    send_json(res, 200, {{"hello", json::parse(hub_.latest_json("hello"))},
                         {"settings", loop_.settings()},
                         {"poll", json::parse(hub_.latest_json("poll"))}});
  });

  s.Get("/api/command", [](const httplib::Request &, httplib::Response &res) {
    refuse(res, 405, "POST a JSON command to /api/command");
  });

  s.Post("/api/command", [this](const httplib::Request &req, httplib::Response &res) {
    // A prefix test, so "application/json; charset=utf-8" passes; a missing header reads as empty
    // and is refused.
    if (lower(req.get_header_value("Content-Type")).rfind("application/json", 0) != 0) {
      refuse(res, 415, "commands are JSON: send Content-Type: application/json");
      return;
    }
    Parsed p = parse_command(req.body, caps_);
    if (!p.command) {
      refuse(res, 400, p.error);
      return;
    }
    const CommandResult r = loop_.submit(std::move(*p.command), kCommandWait);
    if (!r.done) {
      send_json(res, 202, {{"ok", true}, {"message", "queued: the device is slow to answer; it runs after the current poll"}});
      return;
    }
    // The status hangs on the message's first word: reword the poll loop's "busy" and a full queue
    // is answered with 200.
    if (!r.ok && r.message.rfind("busy", 0) == 0) {
      refuse(res, 503, r.message);
      return;
    }
    // A command that ran and failed still gets 200, with ok false. The settings are read after it
    // ran, so the page can show what is in force.
    send_json(res, 200, {{"ok", r.ok}, {"message", r.message}, {"settings", loop_.settings()}});
  });

  s.set_error_handler([](const httplib::Request &, httplib::Response &res) {
    // This handler also runs for the errors sent by refuse(); a body already there is kept.
    if (!res.body.empty()) return;
    if (res.status == 413) refuse(res, 413, "request too large: at most " + std::to_string(kMaxBody) + " bytes");
    else if (res.status == 404) refuse(res, 404, "not found");
    else refuse(res, res.status, "bad request");
  });
  s.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
    refuse(res, 500, "internal error");
  });
}

}  // namespace qvx::web

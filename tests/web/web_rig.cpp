/*
 * Launches the web executable for tests, either left running behind an HTTP port or run to its end
 * with its output collected. start_web asks for port 0, so the system picks a free one, and learns
 * the number from the first printed line. WebView then sends its requests to that port, with a new
 * client for each call. TempDir supplies scratch files.
 */
#include "web_rig.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qvx::test {

httplib::Client WebProcess::client() const {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(5, 0);
  c.set_read_timeout(15, 0);
  return c;
}

WebProcess start_web(const std::vector<std::string> &args, const std::vector<std::string> &env, const std::string &host,
                     const std::vector<std::string> &wrapper) {
  std::vector<std::string> argv = wrapper;
  if (!env.empty()) {
    argv.push_back("/usr/bin/env");
    argv.insert(argv.end(), env.begin(), env.end());
  }
  // A colon marks an IPv6 literal, which needs brackets before the port: ::1 becomes [::1]:0.
  const bool v6 = host.find(':') != std::string::npos;
  argv.insert(argv.end(), {QUORVEX_WEB_PATH, "--listen", (v6 ? "[" + host + "]" : host) + ":0", "--seconds", "120"});
  argv.insert(argv.end(), args.begin(), args.end());
  WebProcess w;
  w.child = ChildProcess::spawn(argv, true);
  if (!w.child || !w.child->read_line(w.first_line, std::chrono::seconds(10))) return w;
  const std::string mark = "quorvex-web: serving http";
  if (w.first_line.rfind(mark, 0) != 0) return w;
  w.url = w.first_line.substr(std::string("quorvex-web: serving ").size());
  const std::size_t slash = w.url.find('/', w.url.find("//") + 2);
  const std::size_t colon = w.url.rfind(':', slash);
  w.port = static_cast<std::uint16_t>(std::strtoul(w.url.c_str() + colon + 1, nullptr, 10));
  w.child->forward_output();
  return w;
}

nlohmann::json WebView::post(const nlohmann::json &body, int *status) {
  auto c = w_.client();
  auto r = c.Post("/api/command", body.dump(), "application/json");
  if (status) *status = r ? r->status : 0;
  // Parsing does not throw: malformed JSON gives a discarded value, no response gives null.
  return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
}

nlohmann::json WebView::get(const std::string &path) {
  auto c = w_.client();
  auto r = c.Get(path.c_str());
  return r && r->status == 200 ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
}

// Wall-clock time, since poll_until compares it with a timestamp from another process.
double WebView::now_ms() const {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TempDir::TempDir() {
  char t[] = "/tmp/qvx-web-test-XXXXXX";
  // mkdtemp fills in the X's in place; on failure the path stays empty and the destructor removes
  // nothing.
  path = mkdtemp(t) ? t : "";
}

TempDir::~TempDir() {
  if (!path.empty()) std::system(("rm -rf " + path).c_str());
}

std::string TempDir::file(const std::string &name, const std::string &body) const {
  // The temporary stream closes at the end of this statement, so the body is flushed before the
  // path is returned.
  std::ofstream(path + "/" + name) << body;
  return path + "/" + name;
}

std::string TempDir::read(const std::string &name) const {
  std::ifstream in(path + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int run_web(const std::vector<std::string> &args, std::string &out, bool both, const std::vector<std::string> &wrapper) {
  std::vector<std::string> argv;
  // The shell takes the next argument as $0 and the rest as $@; exec then replaces it, so the exit
  // status is the program's own.
  if (both) argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
  argv.insert(argv.end(), wrapper.begin(), wrapper.end());
  argv.push_back(QUORVEX_WEB_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = ChildProcess::spawn(argv, true);
  if (!child) return -1;
  std::string line;
  while (child->read_line(line, std::chrono::seconds(10))) out += line + "\n";
  return child->stop();
}

}  // namespace qvx::test

// quorvex-web as a child process of a test, on a free loopback port, and an
// HTTP client for it.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace qvx::test {

struct WebProcess {
  std::unique_ptr<ChildProcess> child;
  std::uint16_t port = 0;
  std::string first_line;  // the "serving" line, or what came instead
  std::string url;         // the address it printed
  httplib::Client client() const;
};

// Starts quorvex-web --listen HOST:0 --seconds 120 ARGS...; `env` entries
// (NAME=value) go before it through env(1), and `wrapper` (a command that
// runs the rest of its line, e.g. unshare) before that. port 0 when it did
// not start.
WebProcess start_web(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                     const std::string &host = "127.0.0.1", const std::vector<std::string> &wrapper = {});

// A started quorvex-web as a test talks to it: commands, state, and polls
// taken after a moment.
class WebView {
 public:
  explicit WebView(WebProcess w) : w_(std::move(w)) {}
  bool started() const { return w_.port != 0; }
  const WebProcess &process() const { return w_; }
  WebProcess &process() { return w_; }

  nlohmann::json post(const nlohmann::json &body, int *status = nullptr);
  nlohmann::json get(const std::string &path);
  nlohmann::json state() { return get("/api/state"); }
  // Waits up to `seconds` for a poll taken after now that satisfies `want`; null when none came.
  template <class F>
  nlohmann::json poll_until(F want, int seconds = 10);

 private:
  double now_ms() const;
  WebProcess w_;
};

template <class F>
nlohmann::json WebView::poll_until(F want, int seconds) {
  const double since = now_ms();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const nlohmann::json s = state();
    if (s.is_object() && s["poll"].is_object() && s["poll"]["t"].get<double>() > since && want(s["poll"]))
      return s["poll"];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// A directory of the test's own under /tmp, removed with everything in it.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  // Writes `body` to the file `name` in it; its path.
  std::string file(const std::string &name, const std::string &body) const;
  std::string read(const std::string &name) const;
};

// quorvex-web run to its end: its exit status and everything it printed on
// stdout (and stderr, with `both`); `wrapper` as for start_web.
int run_web(const std::vector<std::string> &args, std::string &out, bool both = false,
            const std::vector<std::string> &wrapper = {});

}  // namespace qvx::test

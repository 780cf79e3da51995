// quorvex-web as a child process of a test, on a free loopback port, and an
// HTTP client for it.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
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
// stdout (and stderr, with `both`).
int run_web(const std::vector<std::string> &args, std::string &out, bool both = false);

}  // namespace qvx::test

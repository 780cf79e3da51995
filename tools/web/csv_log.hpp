// Logging chosen values to a CSV file on the server: one line per poll, the
// time and each value as the table shows it. Files go only under the
// directory given at start (--log-dir); any path that leads elsewhere, by
// "..", an absolute path or a symbolic link, is refused.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qvx::web {

class CsvLog {
 public:
  explicit CsvLog(std::string dir) : dir_(std::move(dir)) {}
  ~CsvLog() { stop(); }

  // Starts a log in `file` (a name under the directory, or a path inside
  // it), appending to what is there, with a header line when it is new;
  // a log already running is stopped first. False with why not.
  bool start(const std::string &file, const std::vector<std::string> &headers, std::string &error);
  void stop();
  bool running() const;
  // One poll's line: a text per column, empty where the value is missing.
  void add(double t_ms, const std::vector<std::string> &cells);
  // {"file": path, "rows": n}, or null when no log runs.
  nlohmann::json status() const;

  // Where `file` lands under `dir`, or empty with `error` set: the pure part
  // of start(), checked again at the open against links.
  static std::string place(const std::string &dir, const std::string &file, std::string &error);

 private:
  std::string dir_;
  mutable std::mutex mu_;
  std::FILE *out_ = nullptr;
  std::string path_;
  unsigned long rows_ = 0;
};

// "2027-01-02T09:13:06.123Z".
std::string iso_time(double t_ms);

}  // namespace qvx::web

#include "csv_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/iso_time.hpp"

namespace qvx::web {
namespace {

std::string real_dir(const std::string &d) {
  char buf[PATH_MAX];
  return realpath(d.c_str(), buf) ? std::string(buf) : std::string();
}

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string field(const std::string &s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

std::string iso_time(double t_ms) {
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(std::llround(t_ms)));
  return tools::iso_time(std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
}

std::string CsvLog::place(const std::string &dir, const std::string &file, std::string &error) {
  const std::string shown = "log file '" + file.substr(0, 80) + "'";
  if (dir.empty()) {
    error = "logging to a file needs a directory for the logs: start quorvex-web with --log-dir DIR";
    return {};
  }
  for (char c : file)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      error = shown + ": holds a control character";
      return {};
    }
  const std::string full = !file.empty() && file.front() == '/' ? file : dir + "/" + file;
  const std::size_t slash = full.rfind('/');
  const std::string name = full.substr(slash + 1), parent = full.substr(0, slash);
  if (name.empty() || name == "." || name == "..") {
    error = shown + ": names no file";
    return {};
  }
  const std::string root = real_dir(dir), at = real_dir(parent.empty() ? "/" : parent);
  if (root.empty()) {
    error = "--log-dir " + dir + ": " + std::strerror(errno);
    return {};
  }
  if (at.empty() || (at != root && at.rfind(root + "/", 0) != 0)) {
    error = shown + ": outside the log directory " + root + "; logs go only there";
    return {};
  }
  return at + "/" + name;
}

bool CsvLog::start(const std::string &file, const std::vector<std::string> &headers, std::string &error) {
  const std::string path = place(dir_, file, error);
  if (path.empty()) return false;
  // O_NOFOLLOW: a link in the directory cannot lead the log elsewhere.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "log file " + path + ": " + (errno == ELOOP ? "is a symbolic link" : std::strerror(errno));
    return false;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = "log file " + path + ": not a regular file";
    return false;
  }
  std::FILE *f = fdopen(fd, "a");
  if (!f) {
    close(fd);
    error = "log file " + path + ": " + std::strerror(errno);
    return false;
  }
  if (st.st_size == 0) {
    std::string head = "time";
    for (const std::string &h : headers) head += "," + field(h);
    std::fprintf(f, "%s\n", head.c_str());
    std::fflush(f);
  }
  stop();
  std::lock_guard<std::mutex> lock(mu_);
  out_ = f;
  path_ = path;
  rows_ = 0;
  return true;
}

void CsvLog::stop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (out_) std::fclose(out_);
  out_ = nullptr;
}

bool CsvLog::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return out_ != nullptr;
}

void CsvLog::add(double t_ms, const std::vector<std::string> &cells) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!out_) return;
  std::string line = iso_time(t_ms);
  for (const std::string &c : cells) line += "," + field(c);
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);  // a reader of the file sees every poll as it comes
  ++rows_;
}

nlohmann::json CsvLog::status() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!out_) return nullptr;
  return {{"file", path_}, {"rows", rows_}};
}

}  // namespace qvx::web

/*
 * Lists the machine's serial ports and checks a single path before it is used as one. serial_ports
 * puts the links in serial/by-id first, then adds device nodes that no earlier entry resolves to.
 * check_serial_device opens the device briefly and returns an empty string for a tty, otherwise
 * the reason against it.
 */
#include "serial_ports.hpp"

#include "link_files.hpp"
#include "port_failure.hpp"  // the poller's words for a port that will not open

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace qvx::web {
namespace {

// A directory that cannot be opened gives an empty list, so serial_ports goes on when by-id does
// not exist.
std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *e = readdir(d))
      if (e->d_name[0] != '.') out.emplace_back(e->d_name);
    closedir(d);
  }
  // ttyUSB2 before ttyUSB10.
  std::sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return out;
}

bool is_char_device(const std::string &path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::string real_path(const std::string &path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

}  // namespace

std::vector<SerialPort> serial_ports(const std::string &dev, const std::string &sys) {
  std::vector<SerialPort> out;
  const std::string by_id = dev + "/serial/by-id";
  for (const std::string &n : names_in(by_id)) {
    const std::string p = by_id + "/" + n;
    if (is_char_device(p)) out.push_back({p, real_path(p)});
  }
  const std::vector<std::string> names = names_in(dev);
  for (const char *prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
    for (const std::string &n : names) {
      if (n.rfind(prefix, 0) != 0 || n.size() == std::strlen(prefix)) continue;
      // Only the ttyS prefix has S at index 3. Such nodes can exist without hardware, so one whose
      // sysfs type is missing, unreadable or 0 is left out.
      if (prefix[3] == 'S') {
        std::ifstream type(sys + "/class/tty/" + n + "/type");
        int t = 0;
        if (!(type >> t) || t == 0) continue;
      }
      const std::string p = dev + "/" + n;
      if (!is_char_device(p)) continue;
      const std::string real = real_path(p);
      // A port already listed through its by-id link resolves to the same node and is not
      // repeated.
      if (std::none_of(out.begin(), out.end(), [&](const SerialPort &s) { return s.device == real; }))
        out.push_back({p, real});
    }
  }
  return out;
}

std::string check_serial_device(const std::string &path, std::string &resolved) {
  const std::string shown = "'" + path.substr(0, 120) + "'";
  struct stat before{};
  if (stat(path.c_str(), &before) != 0) return qvx::cli::port_failure(path.substr(0, 120), errno);
  if (!S_ISCHR(before.st_mode)) return shown + " is " + file_kind(before.st_mode) + ", not a serial port";
  resolved = real_path(path);
  // O_NONBLOCK keeps open from waiting for a carrier, and O_NOCTTY keeps the port from becoming
  // the controlling terminal.
  const int fd = open(resolved.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return qvx::cli::port_failure(path.substr(0, 120), errno);
  struct stat after{};
  // The path may lead elsewhere between stat and open, so the opened descriptor must have the
  // device number seen first.
  const bool same = fstat(fd, &after) == 0 && S_ISCHR(after.st_mode) && after.st_rdev == before.st_rdev;
  const bool tty = isatty(fd) == 1;
  close(fd);
  if (!same) return shown + " changed while it was checked";
  if (!tty) return shown + " is a character device but not a tty, so not a serial port";
  return {};
}

}  // namespace qvx::web

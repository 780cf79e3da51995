/*
 * Checks the paths a link names and reports the first problem as text, an empty string meaning
 * none. check_files walks the devices, check_link_files picks the serial or TLS check by the
 * link's mode, and check_tls_file examines one file. Each level puts its own place in front of the
 * message from below. The results describe the moment of the check only, as no descriptor stays
 * open.
 */
#include "link_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial_ports.hpp"

namespace qvx::web {

const char *file_kind(mode_t m) {
  if (S_ISREG(m)) return "a regular file";
  if (S_ISDIR(m)) return "a directory";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISSOCK(m)) return "a socket";
  if (S_ISBLK(m)) return "a block device";
  if (S_ISCHR(m)) return "a character device";
  return "not a file";
}

namespace {

// Why a file could not be looked at or opened, in the system's words.
std::string file_failure(const std::string &shown, int e) {
  // Takes errno as an argument, so it must be passed straight after the failing call.
  if (e == ENOENT) return shown + ": no such file";
  if (e == EACCES || e == EPERM) return shown + ": permission denied (the user quorvex-web runs as cannot read it)";
  return shown + ": " + std::strerror(e);
}

}  // namespace

std::string check_tls_file(const char *field, const std::string &path) {
  const std::string shown = std::string(field) + " '" + path.substr(0, 120) + "'";
  struct stat before{};
  // stat follows symbolic links, so a link to a regular file passes.
  if (stat(path.c_str(), &before) != 0) return file_failure(shown, errno);
  if (!S_ISREG(before.st_mode)) return shown + " is " + file_kind(before.st_mode) + ", not a PEM file";
  if (before.st_size > kMaxPemBytes)
    return shown + ": " + std::to_string(before.st_size) + " bytes, more than a PEM file holds (at most " +
           std::to_string(kMaxPemBytes) + ")";
  // Opened and closed, never read: whether this process may read it.
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // O_NONBLOCK keeps the open from hanging if a FIFO has taken the path's place since stat.
  if (fd < 0) return file_failure(shown, errno);
  struct stat after{};
  // Inode numbers are unique only within one file system, so the device number must match too.
  const bool same = fstat(fd, &after) == 0 && S_ISREG(after.st_mode) && after.st_ino == before.st_ino &&
                    after.st_dev == before.st_dev;
  close(fd);
  if (!same) return shown + " changed while it was checked";
  return {};
}

std::string check_link_files(const Link &l) {
  if (on_serial_port(l.mode)) {
    std::string resolved;
    // Only the verdict matters here; the resolved path is dropped.
    const std::string why = check_serial_device(serial_device_path(l.device), resolved);
    return why.empty() ? why : "link.device: " + why;
  }
  if (l.mode == Mode::Tls) {
    const std::pair<const char *, const std::string *> files[] = {{"ca", &l.ca}, {"cert", &l.cert}, {"key", &l.key}};
    // An empty path is not skipped: stat fails on it, so a Tls link needs all three files.
    for (const auto &[field, path] : files)
      if (std::string why = check_tls_file(field, *path); !why.empty()) return "link." + why;
  }
  return {};
}

std::string check_files(const Settings &s) {
  // For a directory given as the third device's key, the message grows from "key '/x' is a
  // directory, not a PEM file" to "devices[2].link.key '/x' is a directory, not a PEM file".
  for (std::size_t i = 0; i < s.devices.size(); ++i)
    if (std::string why = check_link_files(s.devices[i].link); !why.empty())
      return "devices[" + std::to_string(i) + "]." + why;
  return {};
}

}  // namespace qvx::web

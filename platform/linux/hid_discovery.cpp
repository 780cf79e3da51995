/*
 * Scans the sysfs class folder for hidraw nodes and gives the device path of the lowest-numbered
 * one that matches. hid_find passes the folders in hid_roots to hid_find_in, which reads directory
 * entries, takes a number from each name and has node_matches load that node's uevent text into a
 * stack buffer. The text is then checked line by line, and the HID_ID value is compared as
 * numbers, so the case of its hex digits does not matter. A node that fails a step is passed over
 * and the scan goes on.
 */
#include "platform/linux/hid_discovery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/platform.hpp"

namespace qvx::platform {
namespace {

constexpr char kWanted[] = "0003:00001867:00001459";
constexpr std::size_t kUeventCap = 4096;  // sysfs attributes are at most a page

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

int hex_value(char c) {
  if (c <= '9') return c - '0';
  // Needs a character is_hex accepted. Setting bit 0x20 folds capitals to small letters: 'B'
  // (0x42) becomes 'b' (0x62), giving 11.
  return (c | 0x20) - 'a' + 10;
}

// HID_ID is BBBB:VVVVVVVV:PPPPPPPP in hex, exactly those widths.
bool parse_hid_id(const char *v, std::size_t n, std::uint32_t out[3]) {
  static constexpr std::size_t widths[3] = {4, 8, 8};
  // 22 characters: 4 + 8 + 8 digits and two colons. With the length fixed here, the loops below
  // cannot run past the value, which has no NUL at its end.
  if (n != sizeof kWanted - 1) return false;
  std::size_t at = 0;
  for (int f = 0; f < 3; ++f) {
    if (f > 0 && v[at++] != ':') return false;
    std::uint32_t x = 0;
    for (std::size_t i = 0; i < widths[f]; ++i, ++at) {
      if (!is_hex(v[at])) return false;
      x = x << 4 | static_cast<std::uint32_t>(hex_value(v[at]));
    }
    out[f] = x;
  }
  return true;
}

// The whole file must be NAME=value lines, names of capitals, digits and
// '_', with exactly one HID_ID line, and that one well formed.
bool uevent_names_device(const char *text, std::size_t n) {
  std::uint32_t id[3] = {};
  int seen = 0;
  std::size_t line = 0;
  while (line < n) {
    const char *nl = static_cast<const char *>(std::memchr(text + line, '\n', n - line));
    const std::size_t end = nl != nullptr ? static_cast<std::size_t>(nl - text) : n;
    std::size_t eq = line;
    while (eq < end && ((text[eq] >= 'A' && text[eq] <= 'Z') || (text[eq] >= '0' && text[eq] <= '9') || text[eq] == '_'))
      ++eq;
    // An empty line fails here too, since its name has no characters.
    if (eq == line || eq == end || text[eq] != '=') return false;
    for (std::size_t i = eq + 1; i < end; ++i)
      if (text[i] == '\0') return false;
    if (eq - line == 6 && std::memcmp(text + line, "HID_ID", 6) == 0) {
      if (++seen > 1 || !parse_hid_id(text + eq + 1, end - eq - 1, id)) return false;
    }
    // A last line without a newline has end == n, so this steps past n and ends the loop.
    line = end + 1;
  }
  return seen == 1 && id[0] == 0x0003 && id[1] == 0x1867 && id[2] == 0x1459;
}

// The number of a node name "hidrawN" (decimal, no leading zero), or -1.
long node_number(const char *name) {
  if (std::strncmp(name, "hidraw", 6) != 0) return -1;
  const char *d = name + 6;
  if (*d == '\0' || (d[0] == '0' && d[1] != '\0')) return -1;
  long v = 0;
  for (; *d != '\0'; ++d) {
    // Testing v before it grows caps a number at nine digits, so 999999999 is the largest and fits
    // a 32-bit long.
    if (*d < '0' || *d > '9' || v > 99999999) return -1;
    v = v * 10 + (*d - '0');
  }
  return v;
}

bool node_matches(const char *class_dir, long number) {
  char path[4096];
  const int len = std::snprintf(path, sizeof path, "%s/hidraw%ld/device/uevent", class_dir, number);
  if (len < 0 || static_cast<std::size_t>(len) >= sizeof path) return false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // One more byte than a page: a file that fills it is not a uevent file.
  char text[kUeventCap + 1];
  std::size_t n = 0;
  for (;;) {
    const ssize_t r = ::read(fd, text + n, sizeof text - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ::close(fd);
      if (r < 0) return false;
      break;
    }
    n += static_cast<std::size_t>(r);
    if (n == sizeof text) {
      ::close(fd);
      return false;
    }
  }
  return uevent_names_device(text, n);
}

}  // namespace

bool hid_find_in(const char *class_dir, const char *dev_dir, char *path, std::size_t cap) {
  const int dfd = ::open(class_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  // getdents64 on a fixed buffer: no allocation, unlike opendir.
  alignas(8) char buf[8192];
  long best = -1;
  for (;;) {
    const ssize_t n = ::getdents64(dfd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto *e = reinterpret_cast<const dirent64 *>(buf + at);
      // Step on before the checks below, or a skipped entry would be looked at forever.
      at += e->d_reclen;
      const long number = node_number(e->d_name);
      // Entries come in no promised order. With best at 3, hidraw5 is dropped without opening its
      // uevent, while hidraw1 is still tried.
      if (number < 0 || (best >= 0 && number > best)) continue;
      if (node_matches(class_dir, number)) best = number;
    }
  }
  ::close(dfd);
  if (best < 0) return false;
  const int len = std::snprintf(path, cap, "%s/hidraw%ld", dev_dir, best);
  // snprintf's count leaves out the NUL, so a length equal to cap means the path was cut.
  return len >= 0 && static_cast<std::size_t>(len) < cap;
}

constinit HidRoots hid_roots{kHidrawClassDir, kHidrawDevDir};

bool hid_find(char *path, std::size_t cap) {
  return hid_find_in(hid_roots.class_dir, hid_roots.dev_dir, path, cap);
}

}  // namespace qvx::platform

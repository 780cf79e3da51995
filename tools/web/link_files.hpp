// The files of the server's machine that a link names, checked before
// anything opens them for it: a serial port must be a tty
// (check_serial_device), and each TLS file a regular file this process can
// read. The page names them by their paths alone: nothing of a file is ever
// read here or shown, and no path goes to a shell.
#pragma once

#include <sys/types.h>

#include <string>

#include "settings.hpp"

namespace qvx::web {

// What a TLS file of at most this size may be: a CA bundle fits many times.
inline constexpr off_t kMaxPemBytes = 1 << 20;

// "a regular file", "a directory", "a FIFO": what stat found.
const char *file_kind(mode_t mode);

// A TLS file (`field` ca, cert or key): it exists, is a regular file of at
// most kMaxPemBytes (stat, before any open), and opens for reading as the
// same file. Empty when it is fit, else why not.
std::string check_tls_file(const char *field, const std::string &path);

// The link's serial port or TLS files: empty when they are fit (or it names
// none), else "link.device ..." or "link.key ..." and why.
std::string check_link_files(const Link &l);

// Every device's link: empty when all are fit, else the first that is not,
// "devices[2].link.ca ...".
std::string check_files(const Settings &s);

}  // namespace qvx::web

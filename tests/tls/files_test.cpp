// The files are read before any connection: what is missing or unusable is
// named, with the system's reason where a file cannot be read.
#include <gtest/gtest.h>

#include <cerrno>

#include "tls_rig.hpp"

namespace qvx::test {
namespace {

// One row is one load: three paths go in, and the error text and system error code must come out.
// An empty error means the load must succeed.
struct FileCase {
  const char *name;
  std::string ca, cert, key;
  const char *error;
  // Zero where the file could be read but its content was of no use, or where nothing failed.
  int os_error;
};

TEST(TlsFiles, EachFileIsCheckedBeforeAnyConnection) {
  // Cuts the path at its last slash, so "/x/ca.pem" gives "/x"; the result serves as a base for
  // absent files and as the directory case itself.
  const std::string dir = cert("ca").substr(0, cert("ca").rfind('/'));
  const std::string ca = cert("ca"), crt = cert("client"), k = key("client");
  // Every row after the first changes one argument of the good set, so the expected error can be
  // traced to that argument.
  const FileCase cases[] = {
      {"all good", ca, crt, k, "", 0},
      {"CA missing", dir + "/nothing.pem", crt, k, "cannot read the CA file", ENOENT},
      {"CA a directory", dir, crt, k, "cannot read the CA file", EISDIR},
      {"CA empty", cert("empty"), crt, k, "the CA file holds no certificate", 0},
      {"CA a device", "/dev/null", crt, k, "cannot read the CA file", EINVAL},
      {"CA not PEM", cert("junk"), crt, k, "the CA file holds no certificate", 0},
      {"certificate missing", ca, dir + "/nothing.pem", k, "cannot read the certificate file", ENOENT},
      {"certificate not PEM", ca, cert("junk"), k, "the certificate file holds no certificate", 0},
      {"certificate no path", ca, "", k, "cannot read the certificate file", ENOENT},
      {"key missing", ca, crt, dir + "/nothing.key", "cannot read the key file", ENOENT},
      {"key not PEM", ca, crt, cert("junk"), "the key file holds no usable key", 0},
      // Never a passphrase prompt: an encrypted key is refused at once.
      {"key encrypted", ca, crt, key("client_locked"), "the key file holds no usable key", 0},
      {"key of another certificate", ca, crt, key("stranger"), "key does not match certificate", 0},
  };
  for (const FileCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session for each row keeps an error left by one load from satisfying the next.
    platform::TlsSession s;
    const bool ok = platform::tls_load(s, c.ca.c_str(), c.cert.c_str(), c.key.c_str());
    EXPECT_EQ(ok, *c.error == '\0');
    EXPECT_STREQ(s.error, c.error);
    EXPECT_EQ(s.os_error, c.os_error);
    if (!ok) {
      EXPECT_EQ(s.ctx, nullptr) << "a failed load holds nothing";
    }
    // Runs after failed loads too, when ctx is null.
    platform::tls_close(s);
  }
}

TEST(TlsFiles, ANullPathIsAMissingFile) {
  platform::TlsSession s;
  EXPECT_FALSE(platform::tls_load(s, nullptr, cert("client").c_str(), key("client").c_str()));
  EXPECT_STREQ(s.error, "cannot read the CA file");
  EXPECT_EQ(s.os_error, ENOENT);
}

}  // namespace
}  // namespace qvx::test

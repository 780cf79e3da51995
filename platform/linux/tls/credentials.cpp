// The files a session needs, read before any connection is made: a file
// that is missing or unreadable is named with the system's reason, one that
// holds nothing usable with what it lacks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>

#include <cerrno>
#include <initializer_list>

#include "platform/linux/tls/session.hpp"

namespace qvx::platform {
namespace {

// 0 when `path` is a file that opens and reads (an empty one reads too),
// else the reason. Only a regular file: OpenSSL's own read of a FIFO or a
// device could wait for ever.
std::int32_t read_error(const char *path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st {};
  std::int32_t err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EINVAL : 0;
  char c;
  if (err == 0 && ::read(fd, &c, 1) < 0) err = errno;
  ::close(fd);
  return err;
}

// A key that needs a passphrase is refused: a library never prompts.
int no_passphrase(char *, int, int, void *) { return 0; }

bool fail(TlsSession &t, SSL_CTX *ctx, const char *text, std::int32_t os_error = 0) {
  SSL_CTX_free(ctx);
  ERR_clear_error();
  t.error = text;
  t.os_error = os_error;
  return false;
}

}  // namespace

bool tls_built_in() { return true; }

bool tls_load(TlsSession &t, const char *ca_file, const char *cert_file, const char *key_file) {
  t.os_error = 0;
  struct File {
    const char *path;
    const char *unreadable;
  };
  for (const File f : {File{ca_file, "cannot read the CA file"}, File{cert_file, "cannot read the certificate file"},
                       File{key_file, "cannot read the key file"}}) {
    if (f.path == nullptr || *f.path == '\0') return fail(t, nullptr, f.unreadable, ENOENT);
    if (const std::int32_t err = read_error(f.path)) return fail(t, nullptr, f.unreadable, err);
  }
  ERR_clear_error();
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return fail(t, nullptr, "TLS library failed");
  SSL_CTX_set_default_passwd_cb(ctx, no_passphrase);
  // Modbus/TCP Security asks for TLS 1.2 at least. Renegotiation, which
  // TLS 1.2 still has, is refused: nothing in a session needs it.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return fail(t, ctx, "TLS library failed");
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  // No session is resumed, so none is kept.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  // One receive takes in all that has come, not a record's header first.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_file(ctx, ca_file) != 1) return fail(t, ctx, "the CA file holds no certificate");
  // The key first: a certificate set after it that does not match drops it,
  // which the check below names, where a key set second would just fail.
  if (SSL_CTX_use_PrivateKey_file(ctx, key_file, SSL_FILETYPE_PEM) != 1)
    return fail(t, ctx, "the key file holds no usable key");
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file) != 1)
    return fail(t, ctx, "the certificate file holds no certificate");
  if (SSL_CTX_check_private_key(ctx) != 1) return fail(t, ctx, "key does not match certificate");
  t.ctx = ctx;
  return true;
}

}  // namespace qvx::platform

// --tls: Modbus/TCP Security. MBAP frames inside TLS 1.2 or 1.3 on the same
// client loop as --tcp; every client must present a certificate that chains
// to --ca, and its role decides whether it may write.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "servers.hpp"
#include "tls_channel.hpp"

namespace sim {

namespace {

struct CtxFree {
  void operator()(SSL_CTX *c) const { SSL_CTX_free(c); }
};
using Ctx = std::unique_ptr<SSL_CTX, CtxFree>;

bool refuse(const char *option, const std::string &file, const char *why) {
  std::fprintf(stderr, "quorvex-sim: %s %s: %s\n", option, file.c_str(), why);
  return false;
}

const char *openssl_reason() {
  const unsigned long e = ERR_peek_last_error();
  const char *r = e != 0 ? ERR_reason_error_string(e) : nullptr;
  return r != nullptr ? r : "not usable";
}

// Each file readable, then what OpenSSL makes of it.
bool load(SSL_CTX *ctx, const Options &opt) {
  for (const auto &[option, file] : {std::pair{"--ca", &opt.ca}, {"--cert", &opt.cert}, {"--key", &opt.key}})
    if (access(file->c_str(), R_OK) != 0) return refuse(option, *file, std::strerror(errno));
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(ctx, opt.cert.c_str()) != 1)
    return refuse("--cert", opt.cert, openssl_reason());
  if (SSL_CTX_use_PrivateKey_file(ctx, opt.key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    const bool mismatch = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
    return refuse("--key", opt.key, mismatch ? "does not match --cert" : openssl_reason());
  }
  STACK_OF(X509_NAME) *names = SSL_load_client_CA_file(opt.ca.c_str());
  if (names == nullptr || SSL_CTX_load_verify_locations(ctx, opt.ca.c_str(), nullptr) != 1) {
    sk_X509_NAME_pop_free(names, X509_NAME_free);
    return refuse("--ca", opt.ca, names == nullptr ? "no certificate in it" : openssl_reason());
  }
  SSL_CTX_set_client_CA_list(ctx, names);  // the context owns them now
  return true;
}

Ctx make_context(const Options &opt) {
  Ctx ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) {
    std::fprintf(stderr, "quorvex-sim: TLS: %s\n", openssl_reason());
    return nullptr;
  }
  SSL_CTX *c = ctx.get();
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
  // Every connection a full handshake: the role comes from a certificate
  // verified now, never from a resumed session.
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(c, 0);
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  // A reply goes out in pieces when the socket is full, retried from where it stopped.
  SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                          SSL_MODE_RELEASE_BUFFERS);
  if (!load(c, opt)) return nullptr;
  return ctx;
}

}  // namespace

int serve_tls(const Options &opt, Responder &r) {
  const Ctx ctx = make_context(opt);
  if (!ctx) return 1;
  return serve_stream(opt, r, Framing::mbap, "serving TLS on",
                      [&](int fd) { return TlsChannel::make(ctx.get(), fd, opt, r); });
}

}  // namespace sim

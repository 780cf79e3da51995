// Certificates for TLS tests, made at test time with the `openssl` command
// in a temp dir of their own that goes with the object.
//
//   auto pki = TestPki::make();                      // a CA: pki->ca_file()
//   CertFiles srv = pki->server("srv", {"localhost", "127.0.0.1", "::1"});
//   CertFiles op = pki->client("op", "operator");    // role extension "operator"
//   CertFiles anon = pki->client("anon");            // no role extension
//   CertFiles old = pki->client("old", "", TestPki::Validity::expired);
//   auto other = TestPki::make();                    // another CA: its certificates
//                                                    // are unknown to the first
//
// Keys are EC P-256. The CA is valid for a hundred years from its making;
// every certificate is signed by it, current ones valid from the moment they
// are made for ten years, expired ones through 2020, not-yet-valid ones from
// 2040. A failed openssl run
// prints its output to stderr and gives empty paths.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qvx::test {

struct CertFiles {
  std::string cert, key;  // PEM files; empty when they could not be made
  explicit operator bool() const { return !cert.empty(); }
};

class TestPki {
 public:
  enum class Validity { current, expired, not_yet_valid };

  // A fresh temp dir with a CA in it; nullptr when openssl is missing or fails.
  static std::unique_ptr<TestPki> make();
  ~TestPki();  // removes the dir and everything in it
  TestPki(const TestPki &) = delete;
  TestPki &operator=(const TestPki &) = delete;

  const std::string &dir() const { return dir_; }
  const std::string &ca_file() const { return ca_cert_; }  // the CA's certificate, PEM

  // For TLS servers (extended key usage serverAuth): `hosts` are DNS names
  // and IP addresses (IPv4 or IPv6) for the subjectAltName. `name` is the
  // common name and the files' stem, letters, digits, '-' and '_' only.
  CertFiles server(const std::string &name, const std::vector<std::string> &hosts,
                   Validity validity = Validity::current);
  // For TLS clients (clientAuth), with the Modbus/TCP Security role (the
  // UTF8String extension 1.3.6.1.4.1.50316.802.1) when `role` is not empty;
  // a role holds printable ASCII other than '"' and '\'.
  CertFiles client(const std::string &name, const std::string &role = {},
                   Validity validity = Validity::current);

 private:
  explicit TestPki(std::string dir);
  bool make_ca();
  CertFiles sign(const std::string &name, const std::string &extensions, Validity validity);
  bool openssl(const std::vector<std::string> &args);

  std::string dir_, ca_cert_, ca_key_;
};

}  // namespace qvx::test

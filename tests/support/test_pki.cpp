/*
 * Builds a throwaway certificate authority in a temp directory and signs server and client
 * certificates with it by running the openssl command. make() creates the directory and the CA
 * before anyone gets the object, so the signing methods can count on the CA files being there.
 * server() and client() check their input and write the extension lines, then sign() makes a key
 * and a request and has the CA sign it. The runs share the directory, its database and serial
 * file, and one log.
 */
#include "test_pki.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace qvx::test {

namespace {

// `openssl ca` keeps a database and a serial number; this config keeps them
// in the dir and takes the subject and extensions as the call gives them.
constexpr const char *kCaConfig = R"([ca]
default_ca = test
[test]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
)";

// The name becomes a file stem and part of the -subj string, where '/' would start a new field.
// The cast is needed because isalnum is undefined for negative char values.
bool safe_name(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

bool safe_role(const std::string &s) {
  // Bytes above 0x7E are refused whether char is signed or not: a signed one is negative and falls
  // under 0x20. An empty role passes and means no role extension.
  for (char c : s)
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  return true;
}

bool is_ip(const std::string &h) {
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

bool write_file(const std::string &path, const std::string &text) {
  std::ofstream f(path);
  f << text;
  return static_cast<bool>(f);
}

}  // namespace

TestPki::TestPki(std::string dir) : dir_(std::move(dir)) {}

TestPki::~TestPki() {
  // With the error code, a failed removal does not throw a filesystem_error out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::unique_ptr<TestPki> TestPki::make() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorvex-pki-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl then holds the real path. From the next line on the
  // object owns the directory, and a failed make_ca() still removes it.
  if (mkdtemp(tmpl.data()) == nullptr) return nullptr;
  std::unique_ptr<TestPki> pki(new TestPki(tmpl));
  if (!pki->make_ca()) return nullptr;
  return pki;
}

bool TestPki::openssl(const std::vector<std::string> &args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> raw;
  // These pointers lead into argv's strings, so argv must stay unchanged until the spawn.
  for (auto &a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const std::string log = dir_ + "/openssl.log";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child performs these actions in the order added. It enters the directory first, so
  // arguments can use bare names such as ca.key; stderr is duplicated from stdout after stdout is
  // opened on the log, so both end up there.
  posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  // A failed spawn short-circuits before waitpid, which with pid still -1 would wait for any child
  // of the test. The log is truncated by each run, so it shows this one only.
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream f(log);
    std::stringstream out;
    out << f.rdbuf();
    std::fprintf(stderr, "TestPki: openssl %s failed:\n%s\n", args.empty() ? "" : args[0].c_str(),
                 rc != 0 ? "could not be started" : out.str().c_str());
    return false;
  }
  return true;
}

bool TestPki::make_ca() {
  ca_cert_ = dir_ + "/ca.pem";
  ca_key_ = dir_ + "/ca.key";
  if (!write_file(dir_ + "/ca.cnf", kCaConfig) || !write_file(dir_ + "/index.txt", "") ||
      !write_file(dir_ + "/serial", "1000\n"))
    return false;
  // The directory's last six characters are the part mkdtemp filled in, which gives CAs made side
  // by side different subjects. -nodes leaves the key unencrypted, so later runs need no
  // passphrase.
  return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                  "ca.key", "-out", "ca.pem", "-days", "36500", "-subj", "/CN=Quorvex test CA " + dir_.substr(dir_.size() - 6),
                  "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

// Using a name again overwrites the earlier files of that name; the database accepts the repeated
// subject because of unique_subject = no.
CertFiles TestPki::sign(const std::string &name, const std::string &extensions, Validity validity) {
  if (!safe_name(name)) return {};
  const std::string ext = name + ".ext";
  if (!write_file(dir_ + "/" + ext, "basicConstraints = CA:FALSE\n" + extensions)) return {};
  if (!openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name}))
    return {};
  // The extensions come from the -extfile alone, as the config copies none from the request.
  // -batch skips the confirmation questions, which stdin on /dev/null could not answer.
  std::vector<std::string> args{"ca", "-batch", "-notext", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile",
                                "ca.key", "-in", name + ".csr", "-out", name + ".pem", "-extfile", ext};
  switch (validity) {
    case Validity::current:
      args.insert(args.end(), {"-days", "3650"});
      break;
    case Validity::expired:
      args.insert(args.end(), {"-startdate", "20200101000000Z", "-enddate", "20210101000000Z"});
      break;
    case Validity::not_yet_valid:
      args.insert(args.end(), {"-startdate", "20400101000000Z", "-enddate", "20410101000000Z"});
      break;
  }
  if (!openssl(args)) return {};
  return {dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
}

CertFiles TestPki::server(const std::string &name, const std::vector<std::string> &hosts, Validity validity) {
  std::string san;
  for (const std::string &h : hosts) {
    // A comma would start another subjectAltName entry and a line break another config line.
    if (h.empty() || h.find_first_of(",\n\r") != std::string::npos) return {};
    // For {"localhost", "::1"} this builds "DNS:localhost,IP:::1".
    san += (san.empty() ? "" : ",") + std::string(is_ip(h) ? "IP:" : "DNS:") + h;
  }
  std::string ext = "keyUsage = critical,digitalSignature\nextendedKeyUsage = serverAuth\n";
  if (!san.empty()) ext += "subjectAltName = " + san + "\n";
  return sign(name, ext, validity);
}

CertFiles TestPki::client(const std::string &name, const std::string &role, Validity validity) {
  if (!safe_role(role)) return {};
  std::string ext = "keyUsage = critical,digitalSignature\nextendedKeyUsage = clientAuth\n";
  if (!role.empty()) ext += "1.3.6.1.4.1.50316.802.1 = ASN1:UTF8String:" + role + "\n";
  return sign(name, ext, validity);
}

}  // namespace qvx::test

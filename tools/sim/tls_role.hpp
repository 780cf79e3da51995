// The Modbus/TCP Security role of a client: a UTF8String in the certificate
// extension 1.3.6.1.4.1.50316.802.1.
#pragma once

#include <openssl/x509.h>

#include <string>

namespace sim {

inline constexpr const char *kRoleOid = "1.3.6.1.4.1.50316.802.1";

enum class RoleKind {
  none,      // no such extension
  role,      // one extension holding exactly one DER UTF8String
  unusable,  // more than one, or not a UTF8String: the client has no role
};

// `role` gets the string's bytes for RoleKind::role, is cleared otherwise.
RoleKind client_role(X509 *cert, std::string &role);

// The role as a -v line may show it: printable ASCII as it is, '"' and '\'
// escaped, every other byte as \xNN (a certificate is outside input).
std::string printable_role(const std::string &role);

}  // namespace sim

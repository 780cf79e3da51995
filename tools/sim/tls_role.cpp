/*
 * Finds the role extension in a certificate, decodes it and renders it for display. A missing
 * certificate counts as no role, while a duplicate or malformed extension is unusable.
 */
#include "tls_role.hpp"

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include <cstdio>

namespace sim {

RoleKind client_role(X509 *cert, std::string &role) {
  role.clear();
  if (cert == nullptr) return RoleKind::none;
  ASN1_OBJECT *oid = OBJ_txt2obj(kRoleOid, 1);
  if (oid == nullptr) return RoleKind::unusable;
  const int at = X509_get_ext_by_OBJ(cert, oid, -1);
  const int again = at < 0 ? -1 : X509_get_ext_by_OBJ(cert, oid, at);
  ASN1_OBJECT_free(oid);
  if (at < 0) return RoleKind::none;
  if (again >= 0) return RoleKind::unusable;  // two roles: which one counts is not ours to guess

  const ASN1_OCTET_STRING *value = X509_EXTENSION_get_data(X509_get_ext(cert, at));
  const unsigned char *p = ASN1_STRING_get0_data(value);
  const long len = ASN1_STRING_length(value);
  // d2i moves p past what it decoded: for the bytes 0C 02 6F 70 it ends 4 bytes in, equal to len,
  // and the role is "op". One trailing byte more makes len 5 and the value unusable.
  ASN1_UTF8STRING *s = d2i_ASN1_UTF8STRING(nullptr, &p, len);
  // The whole extension value must be that one string.
  const bool whole = s != nullptr && p == ASN1_STRING_get0_data(value) + len;
  if (whole) role.assign(reinterpret_cast<const char *>(ASN1_STRING_get0_data(s)),
                         static_cast<std::size_t>(ASN1_STRING_length(s)));
  ASN1_UTF8STRING_free(s);
  return whole ? RoleKind::role : RoleKind::unusable;
}

std::string printable_role(const std::string &role) {
  std::string out;
  for (const char ch : role) {
    // Without the cast a byte above 0x7F could be negative and print with more than two hex
    // digits.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace sim

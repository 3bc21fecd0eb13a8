// Server-certificate verification of the built-in TLS client: the checking verifier over the
// built-in root table plus the platform's roots, and NoVerifier, which accepts everything.
// Log target "zeb_common::verifier".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct ssl_ctx_st;
struct x509_store_st;

namespace zeb_common::verifier {

inline constexpr std::string_view kLogTarget = "zeb_common::verifier";

struct SignatureScheme {
  std::uint16_t code;          // TLS SignatureScheme code point
  std::string_view name;       // its RFC 8446 name
  std::string_view list_name;  // how the TLS library's signature list names it
};

// The signature schemes NoVerifier offers, in the ClientHello's order.
inline constexpr std::array<SignatureScheme, 13> kNoVerifierSchemes = {{
    {0x0201, "rsa_pkcs1_sha1", "rsa_pkcs1_sha1"},
    {0x0203, "ecdsa_sha1", "ECDSA+SHA1"},
    {0x0401, "rsa_pkcs1_sha256", "rsa_pkcs1_sha256"},
    {0x0403, "ecdsa_secp256r1_sha256", "ecdsa_secp256r1_sha256"},
    {0x0501, "rsa_pkcs1_sha384", "rsa_pkcs1_sha384"},
    {0x0503, "ecdsa_secp384r1_sha384", "ecdsa_secp384r1_sha384"},
    {0x0601, "rsa_pkcs1_sha512", "rsa_pkcs1_sha512"},
    {0x0603, "ecdsa_secp521r1_sha512", "ecdsa_secp521r1_sha512"},
    {0x0804, "rsa_pss_rsae_sha256", "rsa_pss_rsae_sha256"},
    {0x0805, "rsa_pss_rsae_sha384", "rsa_pss_rsae_sha384"},
    {0x0806, "rsa_pss_rsae_sha512", "rsa_pss_rsae_sha512"},
    {0x0807, "ed25519", "ed25519"},
    {0x0808, "ed448", "ed448"},
}};

// Number of entries of the built-in root table (generated at build time from the system's
// root bundle of the build machine).
std::size_t builtin_root_count();

// Adds a fresh copy of every built-in root to `store`; gives how many were added.
std::size_t add_builtin_roots(x509_store_st* store);

// What loading the platform's root certificates met.
struct PlatformRootLoad {
  std::size_t added = 0;            // certificates added to the store
  std::vector<std::string> errors;  // files or directories that could not be read, entries that did not parse
};

// Loads the platform's roots into `store`: the PEM bundle named by SSL_CERT_FILE and the
// directory of PEM files named by SSL_CERT_DIR when either variable is set (an empty value
// counts as set and names nothing readable); otherwise the system's default bundle, or its
// default directory when there is no bundle. A file or directory that cannot be read is an
// error. Each PEM entry is read on its own: a certificate entry that does not parse is an
// error naming its place ("could not parse entry 2 of PEM file /x.pem: ...") and
// costs no other entry; entries of other kinds, and files holding none, are passed over
// silently.
PlatformRootLoad add_platform_roots(x509_store_st* store);

// "[" + each error's debug text (quoted) joined by ", " + "]".
std::string root_errors_debug(const std::vector<std::string>& errors);

// Makes `ctx` check the server: a new root store of the built-in table and the platform's
// roots (logging "native root CA certificate loading errors: " and the errors at warn level
// when loading met any), chains checked to one of them, no revocation checks. The name check
// is set per session (tls::prepare_tls_session).
Result<> install_web_pki_verifier(ssl_ctx_st* ctx);

// Makes `ctx` accept every server certificate (NoVerifier) and offer exactly
// kNoVerifierSchemes, in order; lowers the context's security level to 0, without which the
// library silently drops the SHA-1 schemes.
Result<> install_no_verifier(ssl_ctx_st* ctx);

}  // namespace zeb_common::verifier

// The platform's TLS connector: on the product's own system the operating system's TLS
// service; here a second, separately configured OpenSSL client with its own settings, kept
// apart from the program's built-in TLS configuration. The caller runs the session's I/O (as
// the platform's connector reads and writes through functions the caller supplies): it
// makes an SSL session on the context, hands it to prepare_platform_tls_session, runs the
// handshake, and on failure asks platform_tls_handshake_failure for the status.
//
// Failures are 32-bit status codes with a text, as the platform reports them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace boost::asio::ssl {
class context;
}
struct ssl_st;

namespace os::platform_tls {

using Status = std::int32_t;

// Status codes of the connector. 0 is success; every failure is negative.
inline constexpr Status kStatusOk = 0;
inline constexpr Status kStatusBadConfiguration = -1001;  // the connector could not be set up
inline constexpr Status kStatusProtocol = -1002;          // the handshake failed (alert, bad message, no common version)
inline constexpr Status kStatusClosedAbort = -1003;       // the connection ended during the handshake
inline constexpr Status kStatusUnknownRoot = -1004;       // the chain leads to no trusted root (self-signed included)
inline constexpr Status kStatusCertExpired = -1005;       // a certificate is expired or not yet valid
inline constexpr Status kStatusHostNameMismatch = -1006;  // the certificate does not name the peer
inline constexpr Status kStatusBadCert = -1007;           // any other fault of the server's certificate
inline constexpr Status kStatusIo = -1008;                // the transport under the session failed

// The name of a status ("kStatusUnknownRoot" ...); "unknown status" for any other value.
std::string_view platform_tls_status_name(Status status);

struct PlatformTlsError {
  Status status = kStatusOk;
  std::string text;
};

// Protocol versions, as their wire numbers.
enum class TlsVersion : std::uint16_t { Tls10 = 0x0301, Tls11 = 0x0302, Tls12 = 0x0303, Tls13 = 0x0304 };

struct PlatformTlsSettings {
  // The lowest protocol version offered; the highest is the connector's highest. The
  // library's security level still applies: below TLS 1.2 it refuses to negotiate at
  // Debian's default level whatever this says.
  TlsVersion min_version = TlsVersion::Tls10;
  // The peer's name: sent as server name indication when it is a DNS name (never for an IP
  // address) and checked against the certificate (DNS name or IP address).
  std::string peer_name;
  // true: the server's certificate is not evaluated at all.
  bool accept_invalid = false;
  // Trusted roots are the system's trust store only (SSL_CERT_FILE / SSL_CERT_DIR when set,
  // else the system's default file and directory), no extra roots; no client certificate,
  // no ALPN.
};

using PlatformTlsContext = std::shared_ptr<boost::asio::ssl::context>;

// What a TLS peer name is: a DNS name (labels of 1 to 63 letters, digits, '-' or '_', no
// label starting or ending with '-', at most 253 characters without the optional final dot,
// the last label not all digits), else an IPv4 or IPv6 address, else neither.
enum class PeerNameKind : std::uint8_t { Dns, Ip, Invalid };
PeerNameKind peer_name_kind(std::string_view name);

// Sets a client session's peer name: for a DNS name the server name indication and, when
// `check`, the certificate's DNS name check; for an IP address no server name indication
// and, when `check`, the certificate's IP address check. False for a name of neither kind
// or when the library refuses the name (nothing useful is left set then).
bool apply_tls_peer_name(ssl_st* ssl, std::string_view name, bool check);

// A fresh connector context for `settings` (nothing is shared between calls). Fails with
// kStatusBadConfiguration and the library's text.
zeb_common::Expected<PlatformTlsContext, PlatformTlsError> make_platform_tls_context(const PlatformTlsSettings& settings);

// Prepares one client session made on a context of make_platform_tls_context with the same
// settings: the server name indication and, unless invalid certificates are accepted, the
// name check. A peer name that is neither a DNS name nor an IP address fails with
// kStatusBadConfiguration.
zeb_common::Expected<void, PlatformTlsError> prepare_platform_tls_session(ssl_st* ssl,
                                                                           const PlatformTlsSettings& settings);

// The status of a failed handshake on `ssl`: `lib_error` is the library's first queued error
// code of the failing call (0 when there was none), `transport_failed` tells that the
// transport under the session failed or ended (then `text` is its error text). Certificate
// faults are told apart by the session's verification result.
PlatformTlsError platform_tls_handshake_failure(ssl_st* ssl, unsigned long lib_error, bool transport_failed,
                                                std::string text);

}  // namespace os::platform_tls

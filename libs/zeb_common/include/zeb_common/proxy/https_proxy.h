// The HTTPS proxy: an HTTP CONNECT proxy reached over TLS. The connection tries the TLS
// flavours in a fixed order (built-in TLS checking; built-in TLS accepting invalid
// certificates when the accept-invalid value is undecided; the platform's TLS when the
// flavour did not come from the TLS-type cache) and records what worked in that cache.
// Log target "zeb_common::proxy".
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "os/platform_tls.h"
#include "zeb_common/proxy.h"
#include "zeb_common/stream.h"

namespace zeb_common::proxy {

// The lowest protocol version the platform TLS connector offers to HTTPS proxies.
inline constexpr os::platform_tls::TlsVersion kHttpsProxyPlatformMinVersion = os::platform_tls::TlsVersion::Tls10;

// One attempt of the built-in TLS route; a fallback starts a new attempt with new values.
struct HttpsProxyAttempt {
  std::shared_ptr<const ProxyEndpoint> endpoint;  // kind Https
  std::string url;                                // "https://" + endpoint->address_text(): the TLS-type cache's URL
  SocketAddress local_address;                    // what the connection to the proxy is bound to
  SocketAddress proxy_address;                    // the proxy's resolved address
  stream::ByteStreamPtr stream;                   // a connected stream to the proxy; null: connect anew
  std::shared_ptr<const TargetAddress> target;    // where the tunnel leads
  bool tls_from_cache = false;                    // the first attempt's flavour came from the cache
  std::uint8_t accept_invalid = 0;                // 0 no, 1 yes (the only value that accepts), 2 undecided
  std::uint8_t initial_accept_invalid = 0;        // the value read from the cache, kept through every fallback
};

// The built-in TLS route, as a tunnel to the target:
//  1. the handed-in stream, else connect_proxy_socket; its failure or deadline is returned at
//     once (no fallback, no log line);
//  2. under one new endpoint->timeout_ms deadline: the proxy's host name as TLS server name
//     (a DNS name, else an IP address, else AddressResolutionFailed "invalid dns name"), a
//     fresh build_tls_client_config (accepting exactly when accept_invalid is 1; a failure is
//     IoError), the handshake (IoError with the TLS error), http_connect_tunnel inside the
//     session (its ProxyError);
//  3. an elapsed deadline gives "deadline has elapsed" with no fallback;
//  4. success: remember_tls_choice(url, BuiltinTls, accept_invalid == 1);
//  5. a failure of step 2 goes on by the first matching rule: accept_invalid 2: warning, then
//     a new attempt without stream accepting invalid certificates (its result is this one's);
//     tls_from_cache false: warning, then https_proxy_platform_tls with
//     initial_accept_invalid (its result is this one's); else an error line with the
//     failure's debug form and the failure (ProxyError text) as the result.
boost::asio::awaitable<Result<stream::ByteStreamPtr>> https_proxy_attempt(HttpsProxyAttempt attempt);

// The platform TLS route: always a new connection to the proxy (connect_proxy_socket; its
// failure is returned at once), then under a new endpoint->timeout_ms deadline the platform
// connector (os::platform_tls: lowest version kHttpsProxyPlatformMinVersion, the proxy's
// host name as peer name, system roots only, accepting invalid certificates exactly when
// `accept_invalid` is 1), its handshake (a failure of either is PlatformTlsError with the
// status) and http_connect_tunnel. No fallback and no log line; success remembers
// (url, PlatformTls, accept_invalid == 1).
boost::asio::awaitable<Result<stream::ByteStreamPtr>> https_proxy_platform_tls(
    SocketAddress local_address, SocketAddress proxy_address, std::shared_ptr<const ProxyEndpoint> endpoint,
    std::string url, std::shared_ptr<const TargetAddress> target, std::uint8_t accept_invalid);

// The connection entry's HTTPS route over `to_proxy`, the connection it made from
// `local_address` to `proxy_address`: url = "https://" + endpoint.address_text(); by the
// TLS-type cache's entry for url, PlatformTls runs https_proxy_platform_tls with the cached
// accept-invalid value (`to_proxy` is then dropped unused), BuiltinTls or no entry runs
// https_proxy_attempt with `to_proxy`, tls_from_cache telling whether there was an entry and
// both accept-invalid values the cached one. A Plain entry fails with "Unreachable,
// TlsType::Plain in HTTPS proxy".
boost::asio::awaitable<Result<stream::ByteStreamPtr>> https_proxy_connect(stream::ByteStreamPtr to_proxy,
                                                                          ProxyEndpoint endpoint, TargetAddress target,
                                                                          SocketAddress local_address,
                                                                          SocketAddress proxy_address);

}  // namespace zeb_common::proxy

// The connection entry of the network transport: a connection to a server named by an
// address text, made directly or through the proxy that the settings name (HTTP CONNECT or
// SOCKS5; HTTPS proxies come with the TLS client). Runs on the caller's runtime and keeps
// nothing once it returns. Trace lines go to "zeb_common::proxy"; no line or error text
// carries a proxy credential.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/proxy.h"
#include "zeb_common/stream.h"

namespace zeb_common::socket_client {

using proxy::SocketAddress;

// A byte stream to the target through a proxy, and the local address of the connection to
// the proxy.
struct ProxyTunnel {
  stream::ByteStreamPtr stream;
  SocketAddress local_address;
};

// The proxied route of the entry, for the settings `socks`: the endpoint parsed from its
// proxy text with `timeout_ms`; its user name and password used only when both are non-empty
// (replacing any from the URL); the proxy resolved; the target read by parse_socks_target
// (a bad one fails as "Target parse error: ..." before any connection); the connection to the
// proxy bound to `local` (else the unspecified address of the proxy's family, port 0); then
// the CONNECT exchange or the SOCKS5 handshake, each under its own `timeout_ms` ("deadline has
// elapsed"). Failures carry the ProxyError or SocksError text. HTTPS proxies fail with
// "HTTPS proxies are not supported: the TLS client is missing".
boost::asio::awaitable<Result<ProxyTunnel>> connect_through_proxy(config::Socks5Server socks, std::string target,
                                                                  std::optional<SocketAddress> local,
                                                                  std::uint64_t timeout_ms);

}  // namespace zeb_common::socket_client

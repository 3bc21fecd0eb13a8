// The connection entry of the network transport: a NetStream to a server named by an address
// text, made directly or through the proxy that the settings name (HTTP CONNECT or SOCKS5;
// HTTPS proxies come with the TLS client). Runs on the caller's runtime and keeps nothing
// once it returns. Trace lines go to "zeb_common::proxy"; no line or error text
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
#include "zeb_common/tcp.h"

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

// A connection to a server as the rest of the system sees it. Only the framed TCP kind
// exists so far (a direct connection or a tunnel through a proxy); the WebSocket kind comes
// with the WebSocket client. The stream owns its connection; dropping it closes it.
class NetStream {
 public:
  enum class Kind : std::uint8_t { Tcp };

  explicit NetStream(tcp::FramedTcpStream stream) : tcp_(std::move(stream)) {}

  Kind kind() const { return Kind::Tcp; }
  // The framed TCP stream of the Tcp kind.
  tcp::FramedTcpStream& tcp() { return tcp_; }
  // The local address of the connection (for a tunnel: of the connection to the proxy).
  const SocketAddress& local_address() const { return tcp_.local_address(); }

 private:
  tcp::FramedTcpStream tcp_;
};

// A framed TCP connection to `target` ("host:port" or an IP socket address as text): direct
// when Config::get_socks gives no proxy (tcp::FramedTcpStream::connect from `local`, each
// address under `timeout_ms`), else through the proxy (connect_through_proxy), the tunnel
// becoming the transport of a framed stream whose local address is that of the connection
// to the proxy. The proxy settings are read once per call.
boost::asio::awaitable<Result<NetStream>> connect_tcp_or_proxy(std::string target, std::optional<SocketAddress> local,
                                                               std::uint64_t timeout_ms);

}  // namespace zeb_common::socket_client

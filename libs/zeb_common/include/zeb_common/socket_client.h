// The connection entry of the network transport: a NetStream to a server named by an address
// text, made directly or through the proxy that the settings name (HTTP CONNECT, HTTPS or
// SOCKS5). Runs on the caller's runtime and keeps nothing
// once it returns. Trace lines go to "zeb_common::proxy"; no line or error text
// carries a proxy credential.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/proxy.h"
#include "zeb_common/rendezvous_messages.h"
#include "zeb_common/stream.h"
#include "zeb_common/tcp.h"
#include "zeb_common/websocket.h"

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
// the CONNECT exchange, the SOCKS5 handshake or the HTTPS proxy's TLS route with its fallbacks
// (proxy::https_proxy_connect), each under its own `timeout_ms` ("deadline has elapsed").
// Failures carry the ProxyError or SocksError text. The local address is that of the first
// connection to the proxy, also when an HTTPS fallback runs the tunnel over another.
boost::asio::awaitable<Result<ProxyTunnel>> connect_through_proxy(config::Socks5Server socks, std::string target,
                                                                  std::optional<SocketAddress> local,
                                                                  std::uint64_t timeout_ms);

// Longest frame payload a NetStream accepts from a rendezvous server. Every message of the
// rendezvous protocol fits in a few KiB; the limit leaves room many times over while keeping
// what a server can make the client hold (and parse) small.
inline constexpr std::size_t RENDEZVOUS_FRAME_LIMIT = 64 * 1024;

// A connection to a server as the rest of the system sees it: a framed TCP stream (direct, or
// a tunnel through a proxy) or a framed WebSocket stream. The stream owns its connection;
// dropping it closes it. Used by one task at a time: await each operation before starting
// the next. A frame longer than RENDEZVOUS_FRAME_LIMIT fails the read with InvalidData "Too
// big packet": a TCP frame by its header, before its payload is read; a WebSocket message,
// which the WebSocket client bounds by a limit of its own while reading it, once it is read.
class NetStream {
 public:
  enum class Kind : std::uint8_t { Tcp, WebSocket };

  explicit NetStream(tcp::FramedTcpStream stream) : stream_(std::move(stream)) {
    std::get<tcp::FramedTcpStream>(stream_).set_max_frame_length(RENDEZVOUS_FRAME_LIMIT);
  }
  explicit NetStream(websocket::FramedWsStream stream) : stream_(std::move(stream)) {}

  Kind kind() const { return stream_.index() == 0 ? Kind::Tcp : Kind::WebSocket; }
  // The stream of the Tcp kind; only for that kind.
  tcp::FramedTcpStream& tcp() { return std::get<tcp::FramedTcpStream>(stream_); }
  // The stream of the WebSocket kind; only for that kind.
  websocket::FramedWsStream& ws() { return std::get<websocket::FramedWsStream>(stream_); }
  // The local address of the connection (for a tunnel: of the connection to the proxy).
  const SocketAddress& local_address() const;

  // The stream's send_payload.
  boost::asio::awaitable<Result<>> send_payload(std::vector<std::uint8_t> payload);

  // Serialises `message` and sends it as one frame through send_payload. A serialisation
  // error is returned and nothing is sent; otherwise the send's result.
  boost::asio::awaitable<Result<>> send_message(const rendezvous_messages::RendezvousMessage& message);

  // The stream's next_frame within `timeout_ms` (with_timeout): its result unchanged, or
  // none (the end of the stream) when the limit passes first. An abandoned read loses
  // nothing: what it waited for is read by the next call.
  boost::asio::awaitable<Result<std::optional<bytes_codec::Bytes>>> next_frame_timeout(std::uint64_t timeout_ms);

 private:
  std::variant<tcp::FramedTcpStream, websocket::FramedWsStream> stream_;
};

// Milliseconds read_rendezvous_message waits for each frame when its caller names no limit.
inline constexpr std::uint64_t READ_TIMEOUT_MS = 18'000;

// The next rendezvous message from `stream`, each frame read under its own limit of
// `timeout_ms` (READ_TIMEOUT_MS when none is given). At most two frames are read: a message
// whose body is RendezvousBody25 is dropped and the next frame read instead; a second such
// message gives none (what follows it stays in the stream). Every failure (time limit, end
// of stream, read error, a frame that is no message) gives none, and the stream stays open.
boost::asio::awaitable<std::optional<rendezvous_messages::RendezvousMessage>> read_rendezvous_message(
    NetStream& stream, std::optional<std::uint64_t> timeout_ms = std::nullopt);

// A framed TCP connection to `target` ("host:port" or an IP socket address as text): direct
// when Config::get_socks gives no proxy (tcp::FramedTcpStream::connect from `local`, each
// address under `timeout_ms`), else through the proxy (connect_through_proxy), the tunnel
// becoming the transport of a framed stream whose local address is that of the connection
// to the proxy. The proxy settings are read once per call.
boost::asio::awaitable<Result<NetStream>> connect_tcp_or_proxy(std::string target, std::optional<SocketAddress> local,
                                                               std::uint64_t timeout_ms);

// A NetStream to the server at `target`, chosen by server_address::websocket_address: when
// that gives a "ws://" or "wss://" URL, websocket::FramedWsStream::connect to it (never
// through the proxy); otherwise
// connect_tcp_or_proxy with `target` as given (not the rewritten text) and no local
// address. Each kind's errors are returned unchanged.
boost::asio::awaitable<Result<NetStream>> open_net_stream(std::string target, std::uint64_t timeout_ms);

}  // namespace zeb_common::socket_client

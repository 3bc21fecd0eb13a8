#include "zeb_common/socket_client.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "base/log.h"
#include "zeb_common/config/config.h"
#include "zeb_common/proxy/https_proxy.h"
#include "zeb_common/server_address.h"

namespace zeb_common::socket_client {

namespace asio = boost::asio;
using proxy::kLogTarget;
using proxy::ProxyEndpoint;
using proxy::ProxyError;
using proxy::ProxyKind;
using proxy::SocksError;
using proxy::TargetAddress;

namespace {

asio::awaitable<Result<stream::ByteStreamPtr>> http_tunnel(stream::ByteStreamPtr connection, ProxyEndpoint endpoint,
                                                           TargetAddress target) {
  Expected<stream::ByteStreamPtr, ProxyError> tunnel =
      co_await proxy::http_connect_tunnel(std::move(connection), std::move(endpoint), std::move(target));
  if (!tunnel) co_return fail(tunnel.error().to_error());
  co_return std::move(*tunnel);
}

asio::awaitable<Result<stream::ByteStreamPtr>> socks_tunnel(stream::ByteStreamPtr connection,
                                                            std::optional<proxy::SocksCredentials> credentials,
                                                            TargetAddress target) {
  Expected<proxy::Socks5Tunnel, SocksError> tunnel = co_await proxy::socks5_handshake(
      std::move(connection), std::move(target), std::move(credentials), proxy::kSocksConnect);
  if (!tunnel) co_return fail(tunnel.error().to_error());
  co_return std::move(tunnel->stream);
}

// The exchange of the endpoint's kind over the connection to the proxy (made from `bind_to` to
// `proxy_address`), under the endpoint's timeout; `shown` is the proxy's address for the
// trace line.
asio::awaitable<Result<stream::ByteStreamPtr>> through_kind(stream::ByteStreamPtr to_proxy, ProxyEndpoint endpoint,
                                                            TargetAddress target, std::string shown,
                                                            SocketAddress bind_to, SocketAddress proxy_address) {
  switch (endpoint.kind) {
    case ProxyKind::Http:
      LOG_TRACE(kLogTarget, "Connect to remote http proxy server: {}", shown);
      co_return co_await stream::with_timeout(endpoint.timeout_ms, http_tunnel(std::move(to_proxy), endpoint, target));
    case ProxyKind::Https:
      LOG_TRACE(kLogTarget, "Connect to remote https proxy server: {}", shown);
      co_return co_await proxy::https_proxy_connect(std::move(to_proxy), std::move(endpoint), std::move(target), bind_to,
                                                    proxy_address);
    case ProxyKind::Socks5: {
      LOG_TRACE(kLogTarget, "Connect to remote socket5 proxy server: {}", shown);
      std::optional<proxy::SocksCredentials> credentials;
      if (endpoint.credentials)
        credentials = proxy::SocksCredentials{endpoint.credentials->first, endpoint.credentials->second};
      co_return co_await stream::with_timeout(endpoint.timeout_ms,
                                              socks_tunnel(std::move(to_proxy), std::move(credentials), target));
    }
  }
  co_return fail("unknown proxy kind");
}

SocketAddress unspecified_like(const SocketAddress& other) {
  if (other.address().is_v6()) return {asio::ip::address_v6::any(), 0};
  return {asio::ip::address_v4::any(), 0};
}

}  // namespace

asio::awaitable<Result<ProxyTunnel>> connect_through_proxy(config::Socks5Server socks, std::string target,
                                                           std::optional<SocketAddress> local,
                                                           std::uint64_t timeout_ms) {
  Expected<ProxyEndpoint, ProxyError> endpoint = ProxyEndpoint::parse(socks.proxy, timeout_ms);
  if (!endpoint) co_return fail(endpoint.error().to_error());
  if (!socks.username.empty() && !socks.password.empty())
    endpoint->set_credentials(std::move(socks.username), std::move(socks.password));
  LOG_TRACE(kLogTarget, "Connect to proxy server");
  Expected<SocketAddress, ProxyError> proxy_address = proxy::resolve_proxy_target(*endpoint);
  if (!proxy_address) co_return fail(proxy_address.error().to_error());
  Expected<TargetAddress, SocksError> target_address = proxy::parse_socks_target(target);
  if (!target_address) co_return fail(ProxyError::target_parse(target_address.error().message()).to_error());

  const SocketAddress bind_to = local.value_or(unspecified_like(*proxy_address));
  Result<std::unique_ptr<stream::TcpByteStream>> connection =
      co_await proxy::connect_proxy_socket(bind_to, *proxy_address, *endpoint);
  if (!connection) co_return fail(std::move(connection).error());
  boost::system::error_code ec;
  const SocketAddress local_address = (*connection)->socket().local_endpoint(ec);
  if (ec) co_return fail(stream::io_error(ec));
  stream::ByteStreamPtr to_proxy = std::move(*connection);

  Result<stream::ByteStreamPtr> tunnel =
      co_await through_kind(std::move(to_proxy), *endpoint, *target_address, tcp::endpoint_text(*proxy_address),
                            bind_to, *proxy_address);
  if (!tunnel) co_return fail(std::move(tunnel).error());
  co_return ProxyTunnel{std::move(*tunnel), local_address};
}

asio::awaitable<Result<NetStream>> connect_tcp_or_proxy(std::string target, std::optional<SocketAddress> local,
                                                        std::uint64_t timeout_ms) {
  std::optional<config::Socks5Server> socks = config::Config::get_socks();
  if (!socks) {
    Result<tcp::FramedTcpStream> direct = co_await tcp::FramedTcpStream::connect(std::move(target), local, timeout_ms);
    if (!direct) co_return fail(std::move(direct).error());
    co_return NetStream(std::move(*direct));
  }
  Result<ProxyTunnel> tunnel = co_await connect_through_proxy(std::move(*socks), std::move(target), local, timeout_ms);
  if (!tunnel) co_return fail(std::move(tunnel).error());
  co_return NetStream(tcp::FramedTcpStream(std::move(tunnel->stream), tunnel->local_address));
}

const SocketAddress& NetStream::local_address() const {
  return std::visit([](const auto& s) -> const SocketAddress& { return s.local_address(); }, stream_);
}

asio::awaitable<Result<>> NetStream::send_payload(std::vector<std::uint8_t> payload) {
  if (auto* s = std::get_if<tcp::FramedTcpStream>(&stream_)) co_return co_await s->send_payload(std::move(payload));
  co_return co_await ws().send_payload(std::move(payload));
}

asio::awaitable<Result<>> NetStream::send_message(const rendezvous_messages::RendezvousMessage& message) {
  Result<std::vector<std::uint8_t>> bytes = message.serialize();
  if (!bytes) co_return fail(std::move(bytes).error());
  co_return co_await send_payload(std::move(*bytes));
}

asio::awaitable<Result<std::optional<bytes_codec::Bytes>>> NetStream::next_frame_timeout(std::uint64_t timeout_ms) {
  // (No conditional operator around the awaitables: g++ 12 evaluates both arms in a coroutine.)
  asio::awaitable<Result<std::optional<bytes_codec::Bytes>>> read;
  if (auto* s = std::get_if<tcp::FramedTcpStream>(&stream_)) {
    read = s->next_frame();
  } else {
    read = ws().next_frame();
  }
  Result<std::optional<bytes_codec::Bytes>> frame = co_await stream::with_timeout(timeout_ms, std::move(read));
  if (!frame && stream::is_deadline_elapsed(frame.error())) co_return std::optional<bytes_codec::Bytes>();
  if (frame && *frame && (*frame)->size() > RENDEZVOUS_FRAME_LIMIT)
    co_return fail_io(ErrorKind::InvalidData, bytes_codec::TOO_BIG_PACKET);
  co_return frame;
}

asio::awaitable<std::optional<rendezvous_messages::RendezvousMessage>> read_rendezvous_message(
    NetStream& stream, std::optional<std::uint64_t> timeout_ms) {
  const std::uint64_t limit = timeout_ms.value_or(READ_TIMEOUT_MS);
  for (int pass = 0; pass < 2; ++pass) {
    Result<std::optional<bytes_codec::Bytes>> frame = co_await stream.next_frame_timeout(limit);
    if (!frame || !*frame) co_return std::nullopt;
    Result<rendezvous_messages::RendezvousMessage> message =
        rendezvous_messages::RendezvousMessage::parse((*frame)->span());
    if (!message) co_return std::nullopt;
    if (!std::holds_alternative<rendezvous_messages::RendezvousBody25>(message->body)) co_return std::move(*message);
  }
  co_return std::nullopt;
}

asio::awaitable<Result<NetStream>> open_net_stream(std::string target, std::uint64_t timeout_ms) {
  const std::string url = server_address::websocket_address(target);
  if (url.starts_with("ws://") || url.starts_with("wss://")) {
    Result<websocket::FramedWsStream> ws = co_await websocket::FramedWsStream::connect(url, timeout_ms);
    if (!ws) co_return fail(std::move(ws).error());
    co_return NetStream(std::move(*ws));
  }
  co_return co_await connect_tcp_or_proxy(std::move(target), std::nullopt, timeout_ms);
}

}  // namespace zeb_common::socket_client

#include "zeb_common/proxy/https_proxy.h"

#include "base/log.h"
#include "zeb_common/tls.h"
#include "zeb_common/tls_client.h"

namespace zeb_common::proxy {

namespace asio = boost::asio;
using tls::kAcceptInvalidUndecided;
using tls::kAcceptInvalidYes;

namespace {

// The timed part of an attempt. Its failure is the ProxyError in `failure`, so that the
// caller tells it apart from the elapsed deadline.
asio::awaitable<Result<stream::ByteStreamPtr>> builtin_tls_tunnel(stream::ByteStreamPtr to_proxy,
                                                                  std::shared_ptr<const ProxyEndpoint> endpoint,
                                                                  std::shared_ptr<const TargetAddress> target,
                                                                  bool accept_invalid, std::optional<ProxyError>& failure) {
  const auto fails = [&failure](ProxyError e) {
    failure = std::move(e);
    return zeb_common::fail(failure->to_error());
  };
  const std::string host = endpoint->host_name();
  if (os::platform_tls::peer_name_kind(host) == os::platform_tls::PeerNameKind::Invalid)
    co_return fails(ProxyError::address_resolution_failed("invalid dns name"));
  Result<tls::TlsClientConfig> config = tls::build_tls_client_config(accept_invalid);
  if (!config) co_return fails(ProxyError::io(Error::io(ErrorKind::Other, config.error().message())));
  Result<std::unique_ptr<tls::TlsByteStream>> session = tls::TlsByteStream::create(std::move(to_proxy), *config);
  if (!session) co_return fails(ProxyError::io(std::move(session).error()));
  if (Result<> shaken = co_await (*session)->handshake(host); !shaken)
    co_return fails(ProxyError::io(std::move(shaken).error()));
  Expected<stream::ByteStreamPtr, ProxyError> tunnel = co_await http_connect_tunnel(std::move(*session), *endpoint, *target);
  if (!tunnel) co_return fails(std::move(tunnel).error());
  co_return std::move(*tunnel);
}

asio::awaitable<Result<stream::ByteStreamPtr>> platform_tls_tunnel(stream::ByteStreamPtr to_proxy,
                                                                   std::shared_ptr<const ProxyEndpoint> endpoint,
                                                                   std::shared_ptr<const TargetAddress> target,
                                                                   bool accept_invalid) {
  namespace ptls = os::platform_tls;
  const auto fails = [](const ptls::PlatformTlsError& e) {
    return zeb_common::fail(ProxyError::platform_tls(e.status, e.text).to_error());
  };
  ptls::PlatformTlsSettings settings;
  settings.min_version = kHttpsProxyPlatformMinVersion;
  settings.peer_name = endpoint->host_name();
  settings.accept_invalid = accept_invalid;
  Expected<ptls::PlatformTlsContext, ptls::PlatformTlsError> context = ptls::make_platform_tls_context(settings);
  if (!context) co_return fails(context.error());
  Result<std::unique_ptr<tls::TlsByteStream>> session = tls::TlsByteStream::create(std::move(to_proxy), *context);
  if (!session) co_return fails({ptls::kStatusBadConfiguration, session.error().message()});
  tls::TlsByteStream& tls = **session;
  if (Expected<void, ptls::PlatformTlsError> prepared = ptls::prepare_platform_tls_session(tls.native_handle(), settings);
      !prepared)
    co_return fails(prepared.error());
  if (Result<> shaken = co_await tls.handshake(); !shaken)
    co_return fails(ptls::platform_tls_handshake_failure(tls.native_handle(), tls.last_tls_error(),
                                                         tls.transport_failed(), shaken.error().message()));
  Expected<stream::ByteStreamPtr, ProxyError> tunnel = co_await http_connect_tunnel(std::move(*session), *endpoint, *target);
  if (!tunnel) co_return zeb_common::fail(tunnel.error().to_error());
  co_return std::move(*tunnel);
}

}  // namespace

asio::awaitable<Result<stream::ByteStreamPtr>> https_proxy_attempt(HttpsProxyAttempt attempt) {
  stream::ByteStreamPtr to_proxy = std::move(attempt.stream);
  if (!to_proxy) {
    Result<std::unique_ptr<stream::TcpByteStream>> connected =
        co_await connect_proxy_socket(attempt.local_address, attempt.proxy_address, *attempt.endpoint);
    if (!connected) co_return fail(std::move(connected).error());
    to_proxy = std::move(*connected);
  }

  std::optional<ProxyError> failure;
  Result<stream::ByteStreamPtr> tunnel = co_await stream::with_timeout(
      attempt.endpoint->timeout_ms, builtin_tls_tunnel(std::move(to_proxy), attempt.endpoint, attempt.target,
                                                       attempt.accept_invalid == kAcceptInvalidYes, failure));
  if (tunnel) {
    tls::remember_tls_choice(attempt.url, tls::TlsType::BuiltinTls, attempt.accept_invalid == kAcceptInvalidYes);
    co_return std::move(*tunnel);
  }
  if (stream::is_deadline_elapsed(tunnel.error()) || !failure) co_return fail(std::move(tunnel).error());

  if (attempt.accept_invalid == kAcceptInvalidUndecided) {
    LOG_WARN(kLogTarget, "HTTPS proxy connection falls back to the built-in TLS accepting invalid certificates");
    HttpsProxyAttempt relaxed{attempt.endpoint,      attempt.url,    attempt.local_address,
                              attempt.proxy_address, nullptr,        attempt.target,
                              attempt.tls_from_cache, kAcceptInvalidYes, attempt.initial_accept_invalid};
    co_return co_await https_proxy_attempt(std::move(relaxed));
  }
  if (!attempt.tls_from_cache) {
    LOG_WARN(kLogTarget, "HTTPS proxy connection falls back to the platform TLS");
    co_return co_await https_proxy_platform_tls(attempt.local_address, attempt.proxy_address, attempt.endpoint,
                                                attempt.url, attempt.target, attempt.initial_accept_invalid);
  }
  LOG_ERROR(kLogTarget, "Connecting to the HTTPS proxy server failed: {}.", failure->debug());
  co_return fail(failure->to_error());
}

asio::awaitable<Result<stream::ByteStreamPtr>> https_proxy_platform_tls(
    SocketAddress local_address, SocketAddress proxy_address, std::shared_ptr<const ProxyEndpoint> endpoint,
    std::string url, std::shared_ptr<const TargetAddress> target, std::uint8_t accept_invalid) {
  Result<std::unique_ptr<stream::TcpByteStream>> connected =
      co_await connect_proxy_socket(local_address, proxy_address, *endpoint);
  if (!connected) co_return fail(std::move(connected).error());
  Result<stream::ByteStreamPtr> tunnel = co_await stream::with_timeout(
      endpoint->timeout_ms, platform_tls_tunnel(std::move(*connected), endpoint, target, accept_invalid == kAcceptInvalidYes));
  if (!tunnel) co_return fail(std::move(tunnel).error());
  tls::remember_tls_choice(url, tls::TlsType::PlatformTls, accept_invalid == kAcceptInvalidYes);
  co_return std::move(*tunnel);
}

asio::awaitable<Result<stream::ByteStreamPtr>> https_proxy_connect(stream::ByteStreamPtr to_proxy, ProxyEndpoint endpoint,
                                                                 TargetAddress target, SocketAddress local_address,
                                                                 SocketAddress proxy_address) {
  std::string url = "https://" + endpoint.address_text();
  const std::optional<tls::TlsType> cached = tls::cached_tls_type(url);
  const std::uint8_t accept = tls::cached_accept_invalid_cert(url);
  auto shared_endpoint = std::make_shared<const ProxyEndpoint>(std::move(endpoint));
  auto shared_target = std::make_shared<const TargetAddress>(std::move(target));
  switch (cached.value_or(tls::TlsType::BuiltinTls)) {
    case tls::TlsType::Plain: co_return fail("Unreachable, TlsType::Plain in HTTPS proxy");
    case tls::TlsType::PlatformTls:
      to_proxy.reset();
      co_return co_await https_proxy_platform_tls(local_address, proxy_address, std::move(shared_endpoint), std::move(url),
                                                  std::move(shared_target), accept);
    case tls::TlsType::BuiltinTls: break;
  }
  HttpsProxyAttempt first{std::move(shared_endpoint), std::move(url), local_address,     proxy_address,
                          std::move(to_proxy),        std::move(shared_target), cached.has_value(), accept, accept};
  co_return co_await https_proxy_attempt(std::move(first));
}

}  // namespace zeb_common::proxy

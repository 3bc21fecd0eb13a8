// The SOCKS5 and HTTP CONNECT clients against real proxies on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy_peers.h"
#include "proxy_test_support.h"
#include "zeb_common/proxy.h"

namespace {

using namespace proxy_test;
using namespace proxy_peers;
using namespace zeb_common::proxy;
using zeb_common::Error;
using zeb_common::Expected;
using zeb_common::Result;
using zeb_common::stream::ByteStream;
using zeb_common::stream::ByteStreamPtr;

constexpr std::uint64_t kTimeoutMs = 10'000;

const SocketAddress kAnyV4{asio::ip::make_address("0.0.0.0"), 0};

ProxyEndpoint endpoint_for(const std::string& text) {
  Expected<ProxyEndpoint, ProxyError> e = ProxyEndpoint::parse(text, kTimeoutMs);
  EXPECT_TRUE(e.has_value()) << e.error();
  return e.value_or(ProxyEndpoint{});
}

// Connects to the proxy and runs the exchange that fits the endpoint's kind; gives the tunnel
// or the error text.
asio::awaitable<Expected<ByteStreamPtr, std::string>> tunnel_to(ProxyEndpoint endpoint, std::string target_text) {
  Expected<TargetAddress, SocksError> target = parse_socks_target(target_text);
  if (!target) co_return zeb_common::Unexpected(target.error().message());
  Expected<SocketAddress, ProxyError> proxy = resolve_proxy_target(endpoint);
  if (!proxy) co_return zeb_common::Unexpected(proxy.error().message());
  Result<std::unique_ptr<zeb_common::stream::TcpByteStream>> tcp = co_await connect_proxy_socket(kAnyV4, *proxy, endpoint);
  if (!tcp) co_return zeb_common::Unexpected(tcp.error().message());
  if (endpoint.kind == ProxyKind::Http) {
    Expected<ByteStreamPtr, ProxyError> t = co_await http_connect_tunnel(std::move(*tcp), endpoint, *target);
    if (!t) co_return zeb_common::Unexpected(t.error().message());
    co_return std::move(*t);
  }
  std::optional<Expected<Socks5Tunnel, SocksError>> t;
  if (endpoint.credentials) {
    t.emplace(co_await socks5_connect_with_password(std::move(*tcp), *target, endpoint.credentials->first,
                                                    endpoint.credentials->second));
  } else {
    t.emplace(co_await socks5_connect(std::move(*tcp), *target));
  }
  if (!*t) co_return zeb_common::Unexpected((*t).error().message());
  co_return std::move((*t)->stream);
}

// Opens a tunnel to `target` through `endpoint` and checks that bytes come back from the echo
// server behind it; on failure gives the error text.
std::string try_tunnel(const ProxyEndpoint& endpoint, const std::string& target) {
  asio::io_context io;
  Expected<ByteStreamPtr, std::string> t = run(io, tunnel_to(endpoint, target));
  if (!t) return t.error();
  const std::string text = "through the proxy to " + target;
  Result<std::string> back = run(io, echo(**t, text));
  if (!back) return back.error().message();
  return *back == text ? "ok" : "garbled: " + *back;
}

using RealProxies = ProxyPeerFixture<::testing::Test>;

TEST_F(RealProxies, MicrosocksCarriesIpv4Ipv6AndDomainTargets) {
  std::uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(port = start_microsocks());
  const ProxyEndpoint endpoint = endpoint_for("127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(endpoint.kind, ProxyKind::Socks5);
  for (const std::string& target : {"127.0.0.1:" + std::to_string(echo4_.port()), "[::1]:" + std::to_string(echo6_.port()),
                                   "localhost:" + std::to_string(echo4_.port())}) {
    EXPECT_EQ(try_tunnel(endpoint, target), "ok") << target;
  }
}

TEST_F(RealProxies, MicrosocksWithPassword) {
  std::uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(port = start_microsocks({"-u", "user", "-P", "secret"}));
  const std::string target = "127.0.0.1:" + std::to_string(echo4_.port());
  const std::string url = "socks5://127.0.0.1:" + std::to_string(port);

  EXPECT_EQ(try_tunnel(endpoint_for("socks5://user:secret@127.0.0.1:" + std::to_string(port)), target), "ok");
  ProxyEndpoint wrong = endpoint_for(url);
  wrong.set_credentials("user", "wrong");
  EXPECT_EQ(try_tunnel(wrong, target), "Password auth failure, code: 2");
  EXPECT_EQ(try_tunnel(endpoint_for(url), target), "No acceptable auth methods");
}

TEST_F(RealProxies, DanteRefusesByItsRuleset) {
  EchoServer blocked("127.0.0.1");
  std::uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(port = start_danted(blocked.port()));
  const ProxyEndpoint endpoint = endpoint_for("socks5://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(try_tunnel(endpoint, "127.0.0.1:" + std::to_string(blocked.port())), "Connection not allowed by ruleset");
  EXPECT_EQ(try_tunnel(endpoint, "127.0.0.1:" + std::to_string(echo4_.port())), "ok");
}

TEST_F(RealProxies, TinyproxyWithBasicAuth) {
  std::uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(port = start_tinyproxy());
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  const std::string target = "127.0.0.1:" + std::to_string(echo4_.port());

  EXPECT_EQ(try_tunnel(endpoint_for(proxy), target), "The HTTP code is not equal 200: 407");
  ProxyEndpoint wrong = endpoint_for(proxy);
  wrong.set_credentials("user", "nope");
  EXPECT_EQ(try_tunnel(wrong, target), "The HTTP code is not equal 200: 401");
  ProxyEndpoint right = endpoint_for(proxy);
  right.set_credentials("user", "pass");
  EXPECT_EQ(try_tunnel(right, target), "ok");
  EXPECT_EQ(try_tunnel(right, "[::1]:" + std::to_string(echo6_.port())), "ok");
}

}  // namespace

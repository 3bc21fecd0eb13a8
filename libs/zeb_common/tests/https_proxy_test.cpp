// The HTTPS proxy route against socat (TLS, with certificates of a test authority) in front
// of tinyproxy on loopback, through a relay that counts the connections and ClientHellos
// that reach the proxy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <filesystem>

#include "base/log.h"
#include "proxy_peers.h"
#include "proxy_test_support.h"
#include "tls_peers.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/config/options.h"
#include "zeb_common/proxy/https_proxy.h"
#include "zeb_common/socket_client.h"
#include "zeb_common/tls.h"
#include "zeb_common/tls_client.h"

namespace {

using namespace proxy_test;
using namespace zeb_common::tls;
using zeb_common::Result;
using zeb_common::config::Config;
using zeb_common::log::CaptureSink;
using zeb_common::log::Level;
using zeb_common::proxy::ProxyEndpoint;
using zeb_common::socket_client::ProxyTunnel;

constexpr const char* kSocat = "/usr/bin/socat";
const std::string kRelaxedWarning = "HTTPS proxy connection falls back to the built-in TLS accepting invalid certificates";
const std::string kPlatformWarning = "HTTPS proxy connection falls back to the platform TLS";

// Forwards every connection on 127.0.0.1 to `upstream`, counting connections and the ones
// whose first bytes are a TLS handshake record. `accept_limit` connections at most (then the
// port refuses); `silent`: forwards nothing and never answers.
class CountingRelay {
 public:
  CountingRelay(std::uint16_t upstream, int accept_limit = 1000, bool silent = false)
      : upstream_(upstream), limit_(accept_limit), silent_(silent) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~CountingRelay() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  // The connections accepted so far, after waiting (at most about 2 s) for at least
  // `expected`: a client's connect completes before the relay's thread accepts it.
  int connections(int expected = 0) const {
    for (int i = 0; i < 200 && connections_ < expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return connections_;
  }
  int hellos() const { return hellos_; }

 private:
  asio::awaitable<void> accept_loop() {
    while (connections_ < limit_) {
      auto [ec, s] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      ++connections_;
      asio::co_spawn(io_, serve(std::move(s)), asio::detached);
    }
    acceptor_.close();
  }

  asio::awaitable<void> serve(tcp::socket client) {
    using namespace asio::experimental::awaitable_operators;
    if (silent_) {
      co_await pipe(client, nullptr, true);
      co_return;
    }
    tcp::socket server(io_);
    auto [ec] = co_await server.async_connect({asio::ip::make_address("127.0.0.1"), upstream_},
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    co_await (pipe(client, &server, true) && pipe(server, &client, false));
  }

  asio::awaitable<void> pipe(tcp::socket& from, tcp::socket* to, bool count) {
    char buf[16384];
    for (bool first = true;; first = false) {
      auto [ec, n] = co_await from.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      if (first && count && buf[0] == 0x16) ++hellos_;
      if (to == nullptr) continue;
      auto [wec, m] = co_await asio::async_write(*to, asio::buffer(buf, n), asio::as_tuple(asio::use_awaitable));
      if (wec) break;
    }
    boost::system::error_code ignored;
    if (to != nullptr) to->shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::uint16_t port_ = acceptor_.local_endpoint().port();
  std::uint16_t upstream_;
  int limit_;
  bool silent_;
  std::atomic<int> connections_{0};
  std::atomic<int> hellos_{0};
  std::thread thread_;
};

class HttpsProxy : public proxy_peers::ProxyPeerFixture<::testing::Test> {
 protected:
  void SetUp() override {
    proxy_peers::ProxyPeerFixture<::testing::Test>::SetUp();
    if (IsSkipped()) return;
    for (const char* program : {kSocat, tls_peers::kOpenssl})
      if (!proxy_peers::installed(program)) GTEST_SKIP() << program << " is not installed (scripts/install-deps)";
    ::setenv("HOME", dir_.file("home").c_str(), 1);
    zeb_common::config::detail::reset_config2_for_test();
    zeb_common::config::detail::reset_option_layers_for_test();
    clear_tls_caches();
    ASSERT_TRUE(ca_.ok()) << dir_.file("openssl.log");
    good_ = ca_.issue("good", "localhost", "DNS:localhost,IP:127.0.0.1");
    self_ = ca_.self_signed("self", "localhost", "IP:127.0.0.1");
    ASSERT_TRUE(ca_.ok()) << dir_.file("openssl.log");
    tinyproxy_ = start_tinyproxy();
  }
  void TearDown() override {
    fronts_.clear();
    zeb_common::config::detail::reset_config2_for_test();
    clear_tls_caches();
  }

  // socat with `cert` in front of tinyproxy; gives its port.
  std::uint16_t start_front(const tls_peers::CertFiles& cert) {
    const std::uint16_t port = proxy_peers::free_port();
    auto& socat = fronts_.emplace_back(std::make_unique<proxy_peers::Daemon>(
        std::vector<std::string>{kSocat,
                                 "OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,cert=" +
                                     cert.cert + ",key=" + cert.key + ",verify=0",
                                 "TCP:127.0.0.1:" + std::to_string(tinyproxy_)},
        dir_.file("socat.log")));
    EXPECT_TRUE(socat->wait_listening("127.0.0.1", port)) << dir_.file("socat.log");
    return port;
  }

  static std::string url_of(const CountingRelay& relay) { return "https://127.0.0.1:" + std::to_string(relay.port()); }

  // The entry's proxied route through the relay to the IPv4 echo server, and one echo.
  Result<std::string> connect(const CountingRelay& relay, const std::string& password = "pass",
                              std::uint64_t timeout_ms = 10'000) {
    asio::io_context io;
    Result<ProxyTunnel> t = run(io, zeb_common::socket_client::connect_through_proxy(
                                        {url_of(relay), "user", password},
                                        "127.0.0.1:" + std::to_string(echo4_.port()), std::nullopt, timeout_ms));
    if (!t) return zeb_common::fail(t.error());
    return run(io, echo(*t->stream, "through the HTTPS proxy"));
  }

  tls_peers::TestAuthority ca_{dir_};
  tls_peers::ScopedEnv cert_file_{"SSL_CERT_FILE", ca_.ca_file()};
  tls_peers::ScopedEnv cert_dir_{"SSL_CERT_DIR", std::nullopt};
  tls_peers::CertFiles good_;
  tls_peers::CertFiles self_;
  std::uint16_t tinyproxy_ = 0;
  std::vector<std::unique_ptr<proxy_peers::Daemon>> fronts_;
};

struct Remembered {
  TlsType type;
  bool accept_invalid;
};

struct FallbackCase {
  const char* name;
  bool self_signed;                      // the proxy's certificate; else one of the test authority
  const char* option;                    // "allow-insecure-tls-fallback"
  const char* password;                  // tinyproxy wants "pass"
  std::optional<Remembered> cached;      // in the TLS-type cache before the call
  const char* error;                     // nullptr: the tunnel works
  int hellos;                            // handshakes that reached the proxy
  int connections;                       // TCP connections to the proxy
  std::vector<std::string> warnings;     // in order
  std::vector<std::string> errors;       // error-level lines
  std::optional<Remembered> remembered;  // in the cache afterwards
};

TEST_F(HttpsProxy, FallbackOrderHandshakesAndWhatIsRemembered) {
  const std::string cached_failure = "Connecting to the HTTPS proxy server failed: HttpCode200(401).";
  const std::vector<FallbackCase> cases = {
      {"trusted proxy, option off", false, "N", "pass", {}, nullptr, 1, 1, {}, {}, Remembered{TlsType::BuiltinTls, false}},
      {"trusted proxy, option on: remembered as checking", false, "Y", "pass", {}, nullptr, 1, 1, {}, {},
       Remembered{TlsType::BuiltinTls, false}},
      {"self-signed, option off: built-in then platform", true, "N", "pass", {},
       "Platform TLS error: self-signed certificate", 2, 2, {kPlatformWarning}, {}, {}},
      {"self-signed, option on: the relaxed retry works", true, "Y", "pass", {}, nullptr, 2, 2, {kRelaxedWarning}, {},
       Remembered{TlsType::BuiltinTls, true}},
      {"self-signed, option on, relaxed CONNECT refused: the platform TLS checks again", true, "Y", "wrong", {},
       "Platform TLS error: self-signed certificate", 3, 3, {kRelaxedWarning, kPlatformWarning}, {}, {}},
      {"self-signed, relaxed choice remembered: one accepting attempt", true, "Y", "pass",
       Remembered{TlsType::BuiltinTls, true}, nullptr, 1, 1, {}, {}, Remembered{TlsType::BuiltinTls, true}},
      {"refused CONNECT, option off: two attempts", false, "N", "wrong", {}, "The HTTP code is not equal 200: 401", 2, 2,
       {kPlatformWarning}, {}, {}},
      {"refused CONNECT, option on: three attempts", false, "Y", "wrong", {}, "The HTTP code is not equal 200: 401", 3, 3,
       {kRelaxedWarning, kPlatformWarning}, {}, {}},
      {"refused CONNECT, checking choice cached: one attempt and the error line", false, "Y", "wrong",
       Remembered{TlsType::BuiltinTls, false}, "The HTTP code is not equal 200: 401", 1, 1, {}, {cached_failure},
       Remembered{TlsType::BuiltinTls, false}},
      {"platform choice cached", false, "N", "pass", Remembered{TlsType::PlatformTls, false}, nullptr, 1, 2, {}, {},
       Remembered{TlsType::PlatformTls, false}},
      {"platform choice cached, proxy now self-signed: no fallback, no line", true, "N", "pass",
       Remembered{TlsType::PlatformTls, false}, "Platform TLS error: self-signed certificate", 1, 2, {}, {},
       Remembered{TlsType::PlatformTls, false}},
  };
  const std::uint16_t trusted = start_front(good_);
  const std::uint16_t untrusted = start_front(self_);
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    clear_tls_caches();
    Config::set_option("allow-insecure-tls-fallback", c.option);
    CountingRelay relay(c.self_signed ? untrusted : trusted);
    const std::string url = url_of(relay);
    if (c.cached) remember_tls_choice(url, c.cached->type, c.cached->accept_invalid);
    CaptureSink sink;
    Result<std::string> r = connect(relay, c.password);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, "through the HTTPS proxy");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(relay.hellos(), c.hellos);
    EXPECT_EQ(relay.connections(c.connections), c.connections);
    EXPECT_EQ(sink.messages(Level::Warn), c.warnings);
    EXPECT_EQ(sink.messages(Level::Error), c.errors);
    for (const auto& e : sink.entries()) EXPECT_EQ(e.target, "zeb_common::proxy") << e.message;
    if (c.remembered) {
      EXPECT_EQ(cached_tls_type(url), c.remembered->type);
      Config::set_option("allow-insecure-tls-fallback", "Y");
      EXPECT_EQ(cached_accept_invalid_cert(url), c.remembered->accept_invalid ? kAcceptInvalidYes : kAcceptInvalidNo);
    } else {
      EXPECT_EQ(cached_tls_type(url), std::nullopt);
    }
  }
}

TEST_F(HttpsProxy, ConnectFailureOrDeadlineEndsTheChain) {
  Config::set_option("allow-insecure-tls-fallback", "Y");
  {
    // The relaxed retry's new connection is refused: no platform attempt follows.
    CountingRelay relay(start_front(self_), 1);
    CaptureSink sink;
    Result<std::string> r = connect(relay);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "Connection refused (os error 111)");
    EXPECT_EQ(sink.messages(Level::Warn), std::vector<std::string>{kRelaxedWarning});
    EXPECT_EQ(relay.hellos(), 1);
    EXPECT_EQ(cached_tls_type(url_of(relay)), std::nullopt);
  }
  {
    // A proxy that stops answering after the TCP connect.
    CountingRelay relay(0, 1000, true);
    CaptureSink sink;
    Result<std::string> r = connect(relay, "pass", 200);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "deadline has elapsed");
    EXPECT_THAT(sink.messages(Level::Warn), ::testing::IsEmpty());
    EXPECT_EQ(relay.connections(1), 1);
    EXPECT_EQ(relay.hellos(), 1);
  }
}

// https_proxy_attempt from a connection made here to the relay.
asio::awaitable<Result<zeb_common::stream::ByteStreamPtr>> attempt_through(std::uint16_t relay_port,
                                                                          ProxyEndpoint endpoint, bool from_cache,
                                                                          std::uint8_t accept) {
  const zeb_common::proxy::SocketAddress local{asio::ip::make_address("0.0.0.0"), 0};
  const zeb_common::proxy::SocketAddress proxy{asio::ip::make_address("127.0.0.1"), relay_port};
  Result<std::unique_ptr<zeb_common::stream::TcpByteStream>> tcp =
      co_await zeb_common::proxy::connect_proxy_socket(local, proxy, endpoint);
  if (!tcp) co_return zeb_common::fail(tcp.error());
  auto shared = std::make_shared<const ProxyEndpoint>(endpoint);
  const std::string url = "https://" + endpoint.address_text();
  zeb_common::proxy::HttpsProxyAttempt attempt{
      shared, url, local, proxy, std::move(*tcp),
      std::make_shared<const zeb_common::proxy::TargetAddress>(zeb_common::proxy::SocketAddress{
          asio::ip::make_address("127.0.0.1"), 9}),
      from_cache, accept, accept};
  co_return co_await zeb_common::proxy::https_proxy_attempt(std::move(attempt));
}

TEST_F(HttpsProxy, AttemptRules) {
  CountingRelay relay(start_front(good_));
  ProxyEndpoint endpoint;
  endpoint.kind = zeb_common::proxy::ProxyKind::Https;
  endpoint.timeout_ms = 10'000;
  endpoint.set_credentials("user", "wrong");
  asio::io_context io;
  {
    // Type from the cache with the flag undecided: the relaxed retry, then the error line.
    endpoint.host_port = "127.0.0.1:" + std::to_string(relay.port());
    CaptureSink sink;
    Result<zeb_common::stream::ByteStreamPtr> r = run(io, attempt_through(relay.port(), endpoint, true, kAcceptInvalidUndecided));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "The HTTP code is not equal 200: 401");
    EXPECT_EQ(sink.messages(Level::Warn), std::vector<std::string>{kRelaxedWarning});
    EXPECT_EQ(sink.messages(Level::Error),
              std::vector<std::string>{"Connecting to the HTTPS proxy server failed: HttpCode200(401)."});
    EXPECT_EQ(relay.hellos(), 2);
  }
  {
    // A server name that is neither a DNS name nor an address never reaches the handshake.
    endpoint.host_port = "bad-.example:" + std::to_string(relay.port());
    CaptureSink sink;
    Result<zeb_common::stream::ByteStreamPtr> r = run(io, attempt_through(relay.port(), endpoint, true, kAcceptInvalidNo));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "The proxy address resolution failed: invalid dns name");
    EXPECT_EQ(sink.messages(Level::Error),
              std::vector<std::string>{
                  "Connecting to the HTTPS proxy server failed: AddressResolutionFailed(\"invalid dns name\")."});
    EXPECT_EQ(relay.hellos(), 2);
    EXPECT_EQ(relay.connections(3), 3);
  }
}

}  // namespace

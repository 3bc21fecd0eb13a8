// The proxied route of the connection entry against scripted proxies on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"
#include "proxy_test_support.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/socket_client.h"
#include "zeb_common/tls.h"

namespace {

using namespace proxy_test;
using zeb_common::Result;
using zeb_common::config::Socks5Server;
using zeb_common::socket_client::connect_through_proxy;
using zeb_common::socket_client::ProxyTunnel;

const std::string kSocksReply = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 1});
const std::string kPlainRequest = "CONNECT 192.0.2.10:21116 HTTP/1.1\r\nHost: 192.0.2.10:21116\r\n\r\n";

class ProxyRoute : public ::testing::Test {
 protected:
  std::string proxy_port() const { return std::to_string(acceptor.local_endpoint().port()); }

  Result<ProxyTunnel> connect(Socks5Server socks, std::string target, std::vector<Step> script,
                              std::uint64_t timeout_ms = 5000, std::optional<tcp::endpoint> local = {}) {
    return run_both(io, connect_through_proxy(std::move(socks), std::move(target), local, timeout_ms),
                    accept_and_play(acceptor, peer_socket, std::move(script), received));
  }

  // True when a connection waits at the proxy's port.
  bool connection_pending() {
    acceptor.non_blocking(true);
    boost::system::error_code ec;
    tcp::socket s = acceptor.accept(ec);
    acceptor.non_blocking(false);
    return !ec;
  }

  zeb_common::log::CaptureSink sink;
  asio::io_context io;
  tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  tcp::socket peer_socket{io};
  std::string received;
};

TEST_F(ProxyRoute, SocksWithCredentialsTracesEachStepAndLogsNoSecret) {
  Result<ProxyTunnel> t = connect({"127.0.0.1:" + proxy_port(), "user", "s3cret"}, "192.0.2.10:21116",
                                  {read_n(4), send(bytes({5, 2})), read_n(13), send(bytes({1, 0})), read_n(10),
                                   send(kSocksReply)});
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(received, bytes({5, 2, 0, 2, 1, 4}) + "user" + bytes({6}) + "s3cret" +
                          bytes({5, 1, 0, 1, 192, 0, 2, 10, 0x52, 0x7c}));
  EXPECT_EQ(sink.messages(zeb_common::log::Level::Trace),
            (std::vector<std::string>{"Connect to proxy server", "Resolving socket address",
                                      "Connect to remote socket5 proxy server: 127.0.0.1:" + proxy_port()}));
  for (const auto& e : sink.entries()) {
    EXPECT_EQ(e.target, "zeb_common::proxy");
    EXPECT_EQ(e.message.find("s3cret"), std::string::npos);
  }
  // The stream's local address is the local end of the connection to the proxy.
  EXPECT_EQ(t->local_address, peer_socket.remote_endpoint());
}

TEST_F(ProxyRoute, CredentialsNeedBothUserNameAndPassword) {
  Result<ProxyTunnel> t = connect({"socks5://127.0.0.1:" + proxy_port(), "user", ""}, "rendezvous-host:21116",
                                  {read_n(3), send(bytes({5, 0})), read_n(22), send(kSocksReply)});
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(received, bytes({5, 1, 0, 5, 1, 0, 3, 15}) + "rendezvous-host" + bytes({0x52, 0x7c}));

  received.clear();
  t = connect({"http://127.0.0.1:" + proxy_port(), "", "pass"}, "192.0.2.10:21116",
              {read_n(kPlainRequest.size()), send("HTTP/1.1 200 OK\r\n\r\n")});
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(received, kPlainRequest);
  EXPECT_EQ(sink.messages(zeb_common::log::Level::Trace).back(),
            "Connect to remote http proxy server: 127.0.0.1:" + proxy_port());
}

TEST_F(ProxyRoute, SettingsCredentialsReplaceThoseOfTheUrl) {
  const std::string want =
      "CONNECT 192.0.2.10:21116 HTTP/1.1\r\nHost: 192.0.2.10:21116\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n";
  Result<ProxyTunnel> t = connect({"http://old:cred@127.0.0.1:" + proxy_port(), "user", "pass"}, "192.0.2.10:21116",
                                  {read_n(want.size()), send("HTTP/1.1 200 OK\r\n\r\n")});
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(received, want);
}

TEST_F(ProxyRoute, ABadTargetFailsBeforeTheProxyIsDialled) {
  Result<ProxyTunnel> t = run(io, connect_through_proxy({"127.0.0.1:" + proxy_port(), "", ""}, "rendezvous-host", {}, 5000));
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "Target parse error: Target address is invalid: invalid address format");
  EXPECT_FALSE(connection_pending());

  t = run(io, connect_through_proxy({"corp:user:pw@host", "", ""}, "h:1", {}, 5000));
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "The url is error: ***@host");
}

TEST_F(ProxyRoute, SilentProxiesRunIntoTheDeadline) {
  for (const char* url : {"http://127.0.0.1:", "socks5://127.0.0.1:"}) {
    SCOPED_TRACE(url);
    Result<ProxyTunnel> t = connect({std::string(url) + proxy_port(), "", ""}, "192.0.2.10:21116", {read_to_end()}, 50);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().message(), "deadline has elapsed");
  }
}

TEST_F(ProxyRoute, ProtocolErrorsKeepTheirTexts) {
  Result<ProxyTunnel> t = connect({"http://127.0.0.1:" + proxy_port(), "", ""}, "192.0.2.10:21116",
                                  {read_n(kPlainRequest.size()), send("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")});
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "The HTTP code is not equal 200: 407");
  t = connect({"127.0.0.1:" + proxy_port(), "", ""}, "192.0.2.10:21116", {read_n(3), send(bytes({5, 0})), close_conn()});
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "early eof");
  EXPECT_EQ(t.error().kind(), zeb_common::ErrorKind::UnexpectedEof);
}

TEST_F(ProxyRoute, BindsTheProxyConnectionToTheGivenLocalAddress) {
  const tcp::endpoint local(asio::ip::make_address("127.0.0.1"), [] {
    asio::io_context scratch;
    return tcp::acceptor(scratch, {asio::ip::make_address("127.0.0.1"), 0}).local_endpoint().port();
  }());
  Result<ProxyTunnel> t = connect({"127.0.0.1:" + proxy_port(), "", ""}, "192.0.2.10:21116",
                                  {read_n(3), send(bytes({5, 0})), read_n(10), send(kSocksReply)}, 5000, local);
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(peer_socket.remote_endpoint(), local);
  EXPECT_EQ(t->local_address, local);
}

TEST_F(ProxyRoute, HttpsProxyThatStopsAnsweringEndsAtTheDeadlineWithoutFallback) {
  // The route reads the fallback option: settings from an empty home.
  char home[] = "/tmp/https-route-XXXXXX";
  ASSERT_NE(::mkdtemp(home), nullptr);
  ::setenv("HOME", home, 1);
  zeb_common::config::detail::reset_config2_for_test();
  zeb_common::tls::clear_tls_caches();
  Result<ProxyTunnel> t = connect({"https://127.0.0.1:" + proxy_port(), "", ""}, "192.0.2.10:21116", {read_to_end()}, 50);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "deadline has elapsed");
  EXPECT_FALSE(connection_pending());
  EXPECT_EQ(sink.messages(zeb_common::log::Level::Trace).back(),
            "Connect to remote https proxy server: 127.0.0.1:" + proxy_port());
  EXPECT_TRUE(sink.messages(zeb_common::log::Level::Warn).empty());
  zeb_common::config::detail::reset_config2_for_test();
  std::filesystem::remove_all(home);
}

}  // namespace

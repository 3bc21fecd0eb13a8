// The connection entry with the proxy settings of the configuration: direct connections, and
// framed messages both ways through real proxies on loopback to an echo server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_identity_fixture.h"
#include "proxy_peers.h"
#include "proxy_test_support.h"
#include "zeb_common/socket_client.h"

namespace {

using namespace proxy_test;
using namespace proxy_peers;
using zeb_common::Result;
using zeb_common::bytes_codec::Bytes;
using zeb_common::config::OVERRIDE_SETTINGS;
using zeb_common::socket_client::connect_tcp_or_proxy;
using zeb_common::socket_client::NetStream;

constexpr std::uint64_t kTimeoutMs = 10'000;

// Sends each payload as a frame and reads the frame the echo server sends back.
asio::awaitable<Result<std::vector<std::string>>> round_trip(NetStream& s, std::vector<std::string> payloads) {
  std::vector<std::string> back;
  for (const std::string& p : payloads) {
    Result<> sent = co_await s.tcp().send_payload(std::vector<std::uint8_t>(p.begin(), p.end()));
    if (!sent) co_return zeb_common::fail(std::move(sent).error());
  }
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    Result<std::optional<Bytes>> frame = co_await s.tcp().next_frame();
    if (!frame) co_return zeb_common::fail(std::move(frame).error());
    if (!*frame) co_return zeb_common::fail("end of stream");
    back.emplace_back((*frame)->str());
  }
  co_return back;
}

class ConnectionEntry : public ProxyPeerFixture<identity_test::IdentityFixture> {
 protected:
  void use_proxy(const std::string& url, const std::string& user = "", const std::string& password = "") {
    set_layer(OVERRIDE_SETTINGS(), {{"proxy-url", url}, {"proxy-username", user}, {"proxy-password", password}});
  }

  // Connects to `target` and checks frames both ways; gives "ok" or the error text.
  std::string frames_through(const std::string& target) {
    Result<NetStream> s = run(io, connect_tcp_or_proxy(target, std::nullopt, kTimeoutMs));
    if (!s) return s.error().message();
    const std::vector<std::string> payloads = {"first frame", std::string(20'000, 'x'), "third"};
    Result<std::vector<std::string>> back = run(io, round_trip(*s, payloads));
    if (!back) return back.error().message();
    return *back == payloads ? "ok" : "frames differ";
  }

  asio::io_context io;
};

TEST_F(ConnectionEntry, DirectWithoutProxySettings) {
  EXPECT_EQ(frames_through("127.0.0.1:" + std::to_string(echo4_.port())), "ok");
  const std::string closed = "127.0.0.1:" + std::to_string(free_port());
  EXPECT_EQ(frames_through(closed), "Failed to connect to " + closed);
}

TEST_F(ConnectionEntry, SocksProxyWithPasswordFromTheSettings) {
  std::uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(port = start_microsocks({"-u", "user", "-P", "secret"}));
  use_proxy("127.0.0.1:" + std::to_string(port), "user", "secret");
  EXPECT_EQ(frames_through("127.0.0.1:" + std::to_string(echo4_.port())), "ok");
  EXPECT_EQ(frames_through("[::1]:" + std::to_string(echo6_.port())), "ok");
  EXPECT_EQ(frames_through("localhost:" + std::to_string(echo4_.port())), "ok");
  use_proxy("127.0.0.1:" + std::to_string(port), "user", "wrong");
  EXPECT_EQ(frames_through("127.0.0.1:" + std::to_string(echo4_.port())), "Password auth failure, code: 2");
  // A user name without a password offers no credentials at all.
  use_proxy("127.0.0.1:" + std::to_string(port), "user", "");
  EXPECT_EQ(frames_through("127.0.0.1:" + std::to_string(echo4_.port())), "No acceptable auth methods");
}

TEST_F(ConnectionEntry, HttpProxyWithBasicAuth) {
  std::uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(port = start_tinyproxy());
  const std::string target = "127.0.0.1:" + std::to_string(echo4_.port());
  use_proxy("http://user:pass@127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(frames_through(target), "ok");
  use_proxy("http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(frames_through(target), "The HTTP code is not equal 200: 407");
  use_proxy("http://127.0.0.1:" + std::to_string(port), "user", "bad");
  EXPECT_EQ(frames_through(target), "The HTTP code is not equal 200: 401");
}

TEST_F(ConnectionEntry, TheStreamReportsTheProxyConnectionsLocalAddress) {
  tcp::acceptor proxy(io, {asio::ip::make_address("127.0.0.1"), 0});
  use_proxy("127.0.0.1:" + std::to_string(proxy.local_endpoint().port()));
  tcp::socket peer(io);
  std::string received;
  Result<NetStream> s =
      run_both(io, connect_tcp_or_proxy("192.0.2.10:21116", std::nullopt, kTimeoutMs),
               accept_and_play(proxy, peer,
                               {read_n(3), send(bytes({5, 0})), read_n(10), send(bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 1}))},
                               received));
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->kind(), NetStream::Kind::Tcp);
  EXPECT_EQ(s->local_address(), peer.remote_endpoint());
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy_test_support.h"
#include "zeb_common/proxy.h"

namespace {

using namespace proxy_test;
using namespace zeb_common::proxy;
using zeb_common::Expected;
using zeb_common::Result;

using Outcome = Expected<zeb_common::stream::ByteStreamPtr, ProxyError>;

const std::string kRequest = "CONNECT 127.0.0.1:9 HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n";

// A reply header of exactly `size` bytes: a status line, one padding field, the blank line.
std::string header_of(std::size_t size) {
  const std::string head = "HTTP/1.1 200 OK\r\nX-Pad: ";
  const std::string tail = "\r\n\r\n";
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

std::string fields(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "X-F" + std::to_string(i) + ": v\r\n";
  return out;
}

class HttpConnectTunnel : public ::testing::Test {
 protected:
  Outcome exchange(std::vector<Step> script, std::optional<std::pair<std::string, std::string>> credentials = {}) {
    LoopbackPair pair = loopback_pair(io);
    peer = std::move(pair.peer);
    ProxyEndpoint endpoint;
    endpoint.kind = ProxyKind::Http;
    endpoint.host_port = "proxy";
    endpoint.credentials = std::move(credentials);
    TargetAddress target = SocketAddress(boost::asio::ip::make_address("127.0.0.1"), 9);
    return run_both(io, http_connect_tunnel(std::move(pair.client), endpoint, target), play(peer, std::move(script), received));
  }

  std::string read_from(zeb_common::stream::ByteStream& s) {
    std::array<std::uint8_t, 64> buf{};
    Result<std::size_t> n = run(io, s.read_some(buf));
    EXPECT_TRUE(n.has_value());
    return n.has_value() ? std::string(buf.begin(), buf.begin() + *n) : std::string();
  }

  asio::io_context io;
  tcp::socket peer{io};
  std::string received;
};

TEST_F(HttpConnectTunnel, BytesAfterTheBlankLineComeFirstThroughTheTunnel) {
  Outcome out = exchange({read_n(kRequest.size()), send("HTTP/1.1 200 Connection established\r\n\r\nearly")});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(received, kRequest);
  EXPECT_EQ(read_from(**out), "early");

  // Both directions then run straight through.
  received.clear();
  const std::string ping = "ping";
  run_both(io, (*out)->write_some(std::span(reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size())),
           play(peer, {read_n(4), send("pong")}, received));
  EXPECT_EQ(received, "ping");
  EXPECT_EQ(read_from(**out), "pong");
}

TEST_F(HttpConnectTunnel, SendsBasicCredentials) {
  const std::string want =
      "CONNECT 127.0.0.1:9 HTTP/1.1\r\nHost: 127.0.0.1:9\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n";
  Outcome out = exchange({read_n(want.size()), send("HTTP/1.0 200 OK\r\n\r\n")}, std::make_pair("user", "pass"));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(received, want);
}

TEST_F(HttpConnectTunnel, AHeaderArrivingInPiecesIsJoined) {
  Outcome out = exchange({read_n(kRequest.size()), send("HTTP/1.1 2"), send("00 OK\r"), send("\n"), send("Via: x\r\n\r"),
                          send("\nrest")});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(read_from(**out), "rest");
}

TEST_F(HttpConnectTunnel, ReplyFaults) {
  const std::pair<std::string, const char*> cases[] = {
      {header_of(4097), "The maximum response header length is exceeded: 4097"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'a'), "The maximum response header length is exceeded: 4097"},
      {"HTTP/1.1 200 OK\r\nX: \xff\xfe\r\n\r\n", "IO Error: stream did not contain valid UTF-8"},
      {"HTTP/1.1 200 OK\n\n", "The end of file is reached"},  // a bare "\n\n" does not end the header
      {"HTTP/1.1 200 OK\r\n", "The end of file is reached"},
      {"", "The end of file is reached"},
      {"HTTP/1.1 200 OK\r\n" + fields(17) + "\r\n", "HTTP parse error: too many headers"},
      {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n",
       "The HTTP code is not equal 200: 407"},
      {"\r\n\r\n", "No HTTP code was found in the response"},
      {"SSH-2.0-OpenSSH\r\n\r\n", "HTTP parse error: invalid HTTP version"},
  };
  for (const auto& [reply, message] : cases) {
    SCOPED_TRACE(message);
    received.clear();
    Outcome out = exchange({read_n(kRequest.size()), send(reply), close_conn()});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), message);
    if (out.error().kind() == ProxyError::Kind::IoError) {
      EXPECT_EQ(out.error().io_error().kind(), zeb_common::ErrorKind::InvalidData);
    }
  }
}

TEST_F(HttpConnectTunnel, LimitsThatStillPass) {
  const std::string cases[] = {header_of(4096), "HTTP/1.1 200 OK\r\n" + fields(16) + "\r\n"};
  for (const std::string& reply : cases) {
    Outcome out = exchange({read_n(kRequest.size()), send(reply + "x")});
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(read_from(**out), "x");
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy_test_support.h"
#include "zeb_common/proxy/socks5.h"

namespace {

using namespace proxy_test;
using namespace zeb_common::proxy;
using zeb_common::Expected;
using zeb_common::Result;

using Outcome = Expected<Socks5Tunnel, SocksError>;

SocketAddress addr(const char* ip, std::uint16_t port) { return {boost::asio::ip::make_address(ip), port}; }

const std::string kReplyV4 = bytes({5, 0, 0, 1, 10, 1, 2, 3, 0x1f, 0x90});

class Socks5Handshake : public ::testing::Test {
 protected:
  // Runs the exchange against a peer playing `script`.
  Outcome exchange(TargetAddress target, std::optional<SocksCredentials> credentials, std::vector<Step> script) {
    LoopbackPair pair = loopback_pair(io);
    peer = std::move(pair.peer);
    return run_both(io, socks5_handshake(std::move(pair.client), std::move(target), std::move(credentials), kSocksConnect),
                    play(peer, std::move(script), received));
  }

  asio::io_context io;
  tcp::socket peer{io};
  std::string received;
};

TEST_F(Socks5Handshake, WithoutCredentialsTheTunnelStartsRightAfterTheReply) {
  Outcome out = exchange(addr("192.0.2.10", 21116), std::nullopt,
                         {read_n(3), send(bytes({5, 0})), read_n(10), send(kReplyV4 + "after")});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(received, bytes({5, 1, 0, 5, 1, 0, 1, 192, 0, 2, 10, 0x52, 0x7c}));
  EXPECT_EQ(out->bound, TargetAddress(addr("10.1.2.3", 8080)));
  // Nothing after the reply was taken from the stream.
  std::array<std::uint8_t, 16> buf{};
  Result<std::size_t> n = run(io, out->stream->read_some(buf));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + *n), "after");
}

TEST_F(Socks5Handshake, PasswordSubNegotiationAndADomainReply) {
  TargetAddress target = TargetAddress::Domain{"rendezvous-host", 21116};
  Outcome out = exchange(target, SocksCredentials{"user", "pw"},
                         {read_n(4), send(bytes({5, 2})), read_n(9), send(bytes({1, 0})), read_n(22),
                          send(bytes({5, 0, 0, 3, 4}) + "name" + bytes({0, 80}))});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(received, bytes({5, 2, 0, 2}) + bytes({1, 4}) + "user" + bytes({2}) + "pw" + bytes({5, 1, 0, 3, 15}) +
                          "rendezvous-host" + bytes({0x52, 0x7c}));
  EXPECT_EQ(out->bound, TargetAddress(TargetAddress::Domain{"name", 80}));
}

TEST_F(Socks5Handshake, NoAuthAnswerToAPasswordOfferSkipsTheCredentials) {
  Outcome out = exchange(addr("2001:db8::1", 443), SocksCredentials{"user", "pw"},
                         {read_n(4), send(bytes({5, 0})), read_n(22),
                          send(bytes({5, 0, 0, 4}) + std::string(16, '\0') + bytes({0, 1}))});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(received, bytes({5, 2, 0, 2, 5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0xbb}));
  EXPECT_EQ(out->bound, TargetAddress(addr("::", 1)));
}

TEST_F(Socks5Handshake, BadInputIsRefusedBeforeAnyByteIsSent) {
  Outcome out = exchange(addr("127.0.0.1", 1), SocksCredentials{std::string(256, 'u'), "pw"}, {read_to_end()});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "Invalid auth values: username length should between 1 to 255");
  EXPECT_EQ(received, "");
  out = exchange(TargetAddress::Domain{std::string(256, 'h'), 1}, std::nullopt, {read_to_end()});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "Target address is invalid: overlong domain");
  EXPECT_EQ(received, "");
}

TEST_F(Socks5Handshake, FailuresOfEachStep) {
  struct Case {
    const char* name;
    std::optional<SocksCredentials> credentials;
    std::vector<Step> script;
    const char* message;
  };
  const SocksCredentials creds{"user", "pw"};
  const Case cases[] = {
      {"auth required", std::nullopt, {read_n(3), send(bytes({5, 2}))}, "Authorization required"},
      {"no acceptable", creds, {read_n(4), send(bytes({5, 0xff}))}, "No acceptable auth methods"},
      {"bad password", creds, {read_n(4), send(bytes({5, 2})), read_n(9), send(bytes({1, 1}))},
       "Password auth failure, code: 1"},
      {"refused", std::nullopt, {read_n(3), send(bytes({5, 0})), read_n(10), send(bytes({5, 5, 0, 1}))},
       "Connection refused"},
      {"reserved first", std::nullopt, {read_n(3), send(bytes({5, 0})), read_n(10), send(bytes({5, 0, 1, 1}))},
       "Invalid reserved byte"},
      {"unknown code", std::nullopt, {read_n(3), send(bytes({5, 0})), read_n(10), send(bytes({5, 9, 0, 1}))},
       "Unknown error"},
      {"bad domain", std::nullopt,
       {read_n(3), send(bytes({5, 0})), read_n(10), send(bytes({5, 0, 0, 3, 2, 0xff, 0xfe, 0, 1}))},
       "Target address is invalid: not a valid UTF-8 string"},
      {"closed at once", std::nullopt, {close_conn()}, "early eof"},
      {"closed inside the reply", std::nullopt,
       {read_n(3), send(bytes({5, 0})), read_n(10), send(bytes({5, 0, 0, 1, 127, 0})), close_conn()}, "early eof"},
      {"closed inside a domain reply", std::nullopt,
       {read_n(3), send(bytes({5, 0})), read_n(10), send(bytes({5, 0, 0, 3})), close_conn()}, "early eof"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    received.clear();
    Outcome out = exchange(addr("127.0.0.1", 9), c.credentials, c.script);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message(), c.message);
    if (std::string_view(c.message) == "early eof") {
      EXPECT_EQ(out.error().kind(), SocksError::Kind::Io);
      EXPECT_EQ(out.error().io_error().kind(), zeb_common::ErrorKind::UnexpectedEof);
    }
  }
}

}  // namespace

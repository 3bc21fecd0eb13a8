#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

#include "zeb_common/proxy/socks5.h"

namespace {

using namespace zeb_common::proxy;
using zeb_common::Expected;
using K = SocksError::Kind;

SocketAddress addr(const char* ip, std::uint16_t port) { return {boost::asio::ip::make_address(ip), port}; }
TargetAddress domain(std::string host, std::uint16_t port) { return TargetAddress::Domain{std::move(host), port}; }

TEST(ParseSocksTarget, ReadsAddressesAndHostNames) {
  const std::pair<std::string, TargetAddress> cases[] = {
      {"203.0.113.5:21116", addr("203.0.113.5", 21116)},
      {"[2001:db8::1]:21116", addr("2001:db8::1", 21116)},
      {"rendezvous-host:21116", domain("rendezvous-host", 21116)},
      {"2001:db8::1:21116", domain("2001:db8::1", 21116)},
      {"host:+21116", domain("host", 21116)},
      {":21116", domain("", 21116)},
      {"1.2.3.4:+80", domain("1.2.3.4", 80)},
      {"host:0", domain("host", 0)},
      {std::string(255, 'a') + ":1", domain(std::string(255, 'a'), 1)},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Expected<TargetAddress, SocksError> got = parse_socks_target(text);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, want);
  }
}

TEST(ParseSocksTarget, RefusesWithTheFixedTexts) {
  const std::pair<std::string, const char*> cases[] = {
      {"host", "Target address is invalid: invalid address format"},
      {"host:abc", "Target address is invalid: invalid address format"},
      {"host:65536", "Target address is invalid: invalid address format"},
      {"host:", "Target address is invalid: invalid address format"},
      {"host:-1", "Target address is invalid: invalid address format"},
      {"[::1]", "Target address is invalid: invalid address format"},
      {std::string(256, 'a') + ":1", "Target address is invalid: overlong domain"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    Expected<TargetAddress, SocksError> got = parse_socks_target(text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), K::InvalidTargetAddress);
    EXPECT_EQ(got.error().message(), message);
  }
}

TEST(TargetAddress, HostAndPortForTheConnectRequest) {
  EXPECT_EQ(TargetAddress(addr("192.0.2.10", 21116)).host_and_port(), std::make_pair(std::string("192.0.2.10"), std::uint16_t{21116}));
  EXPECT_EQ(TargetAddress(addr("2001:db8:0::1", 7)).host_and_port(), std::make_pair(std::string("[2001:db8::1]"), std::uint16_t{7}));
  EXPECT_EQ(domain("Host.Example", 9).host_and_port(), std::make_pair(std::string("Host.Example"), std::uint16_t{9}));
}

std::vector<std::uint8_t> bytes_of(const socks5::Buffer& buf, std::size_t n) { return {buf.begin(), buf.begin() + n}; }

TEST(Socks5Messages, ExactBytes) {
  socks5::Buffer buf{};
  EXPECT_EQ(bytes_of(buf, socks5::greeting(buf, false)), (std::vector<std::uint8_t>{5, 1, 0}));
  EXPECT_EQ(bytes_of(buf, socks5::greeting(buf, true)), (std::vector<std::uint8_t>{5, 2, 0, 2}));
  EXPECT_EQ(bytes_of(buf, socks5::password_request(buf, {"us", "pwd"})),
            (std::vector<std::uint8_t>{1, 2, 'u', 's', 3, 'p', 'w', 'd'}));
  EXPECT_EQ(bytes_of(buf, socks5::connect_request(buf, kSocksConnect, addr("192.0.2.10", 21116))),
            (std::vector<std::uint8_t>{5, 1, 0, 1, 192, 0, 2, 10, 0x52, 0x7c}));
  EXPECT_EQ(bytes_of(buf, socks5::connect_request(buf, kSocksConnect, addr("2001:db8::1", 443))),
            (std::vector<std::uint8_t>{5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0xbb}));
  EXPECT_EQ(bytes_of(buf, socks5::connect_request(buf, kSocksConnect, domain("ab.c", 80))),
            (std::vector<std::uint8_t>{5, 1, 0, 3, 4, 'a', 'b', '.', 'c', 0, 80}));
  // The largest messages fit the one buffer.
  const std::string longest(255, 'x');
  EXPECT_EQ(socks5::connect_request(buf, kSocksConnect, domain(longest, 1)), 262u);
  EXPECT_EQ(socks5::password_request(buf, {longest, longest}), 513u);
}

TEST(Socks5Messages, CredentialLengths) {
  const std::string max(255, 'u');
  const std::string over(256, 'u');
  const std::tuple<std::string, std::string, const char*> bad[] = {
      {"", "p", "Invalid auth values: username length should between 1 to 255"},
      {over, "p", "Invalid auth values: username length should between 1 to 255"},
      {"", "", "Invalid auth values: username length should between 1 to 255"},
      {"u", "", "Invalid auth values: password length should between 1 to 255"},
      {"u", over, "Invalid auth values: password length should between 1 to 255"},
  };
  for (const auto& [user, pass, text] : bad) {
    auto r = socks5::check_credentials({user, pass});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), text);
  }
  EXPECT_TRUE(socks5::check_credentials({max, max}).has_value());
  EXPECT_TRUE(socks5::check_credentials({"u", "p"}).has_value());
}

TEST(Socks5Replies, MethodAndPasswordAnswers) {
  using M = socks5::Method;
  struct Case {
    std::array<std::uint8_t, 2> reply;
    bool offered;
    std::optional<M> method;
    const char* error;
  };
  const Case cases[] = {
      {{5, 0}, false, M::NoAuth, ""},
      {{5, 0}, true, M::NoAuth, ""},  // no sub-negotiation although credentials were offered
      {{5, 2}, true, M::Password, ""},
      {{5, 2}, false, std::nullopt, "Authorization required"},
      {{5, 0xff}, true, std::nullopt, "No acceptable auth methods"},
      {{5, 1}, true, std::nullopt, "Unknown auth method"},
      {{4, 0}, false, std::nullopt, "Invalid response version"},
  };
  for (const Case& c : cases) {
    auto r = socks5::check_method_reply(c.reply, c.offered);
    if (c.method) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, *c.method);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  EXPECT_TRUE(socks5::check_password_reply(std::array<std::uint8_t, 2>{1, 0}).has_value());
  EXPECT_EQ(socks5::check_password_reply(std::array<std::uint8_t, 2>{1, 1}).error().message(),
            "Password auth failure, code: 1");
  EXPECT_EQ(socks5::check_password_reply(std::array<std::uint8_t, 2>{5, 0}).error().message(),
            "Invalid response version");
}

TEST(Socks5Replies, HeaderChecksRunInOrder) {
  const std::pair<std::array<std::uint8_t, 4>, const char*> bad[] = {
      {{4, 1, 1, 9}, "Invalid response version"},    // version before everything
      {{5, 5, 1, 9}, "Invalid reserved byte"},       // reserved before the reply code
      {{5, 0, 1, 1}, "Invalid reserved byte"},       // even with success
      {{5, 5, 0, 9}, "Connection refused"},          // reply code before the address type
      {{5, 0, 0, 2}, "Unknown address type"},
      {{5, 1, 0, 1}, "General SOCKS server failure"},
      {{5, 2, 0, 1}, "Connection not allowed by ruleset"},
      {{5, 3, 0, 1}, "Network unreachable"},
      {{5, 4, 0, 1}, "Host unreachable"},
      {{5, 6, 0, 1}, "TTL expired"},
      {{5, 7, 0, 1}, "Command not supported"},
      {{5, 8, 0, 1}, "Address type not supported"},
      {{5, 9, 0, 1}, "Unknown error"},
      {{5, 0xff, 0, 1}, "Unknown error"},
  };
  for (const auto& [header, text] : bad) {
    auto r = socks5::check_reply_header(header);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message(), text);
  }
  EXPECT_EQ(socks5::check_reply_header(std::array<std::uint8_t, 4>{5, 0, 0, 1}).value(), 1);
  EXPECT_EQ(socks5::reply_length(1, 0), 10u);
  EXPECT_EQ(socks5::reply_length(4, 0), 22u);
  EXPECT_EQ(socks5::reply_length(3, 255), 262u);
}

TEST(Socks5Replies, BoundAddress) {
  const std::uint8_t v4[] = {5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90};
  EXPECT_EQ(socks5::bound_address(v4).value(), TargetAddress(addr("127.0.0.1", 8080)));
  const std::uint8_t name[] = {5, 0, 0, 3, 2, 'h', 'i', 0, 1};
  EXPECT_EQ(socks5::bound_address(name).value(), domain("hi", 1));
  const std::uint8_t bad_name[] = {5, 0, 0, 3, 2, 0xc3, 0x28, 0, 1};
  EXPECT_EQ(socks5::bound_address(bad_name).error().message(), "Target address is invalid: not a valid UTF-8 string");
}

TEST(SocksError, DisplayAndDebugForms) {
  EXPECT_EQ(SocksError(K::ProxyServerUnreachable).message(), "Proxy server unreachable");
  EXPECT_EQ(SocksError(K::ConnectionRefused).debug(), "ConnectionRefused");
  EXPECT_EQ(SocksError::password_auth_failure(2).debug(), "PasswordAuthFailure(2)");
  EXPECT_EQ(SocksError::invalid_target_address("overlong domain").debug(), "InvalidTargetAddress(\"overlong domain\")");
  const SocksError eof = SocksError::io(zeb_common::Error::io(zeb_common::ErrorKind::UnexpectedEof, "early eof"));
  EXPECT_EQ(eof.message(), "early eof");
  EXPECT_EQ(eof.debug(), "Io(Error { kind: UnexpectedEof, message: \"early eof\" })");
  EXPECT_EQ(eof.to_error().kind(), zeb_common::ErrorKind::UnexpectedEof);
  EXPECT_EQ(eof.to_error().message(), "early eof");
  EXPECT_EQ(fmt::format("{}", SocksError(K::TtlExpired)), "TTL expired");
}

}  // namespace

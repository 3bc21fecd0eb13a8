#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/log.h"
#include "zeb_common/proxy.h"

namespace {

using namespace zeb_common::proxy;
using zeb_common::Expected;

ProxyEndpoint endpoint(ProxyKind kind, std::string host_port, SocketAddress address = {}) {
  ProxyEndpoint e;
  e.kind = kind;
  e.host_port = std::move(host_port);
  e.address = address;
  return e;
}

struct UrlCase {
  const char* input;
  const char* scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  const char* username;
  std::optional<std::string> password;
};

TEST(ProxyUrl, FollowsTheWhatwgRulesForProxyUrls) {
  const UrlCase cases[] = {
      {"HTTP://Proxy.Example:8080", "http", "proxy.example", 8080, "", std::nullopt},
      {"http://proxy:80", "http", "proxy", std::nullopt, "", std::nullopt},
      {"https://proxy:443/", "https", "proxy", std::nullopt, "", std::nullopt},
      {"https://proxy:0443", "https", "proxy", std::nullopt, "", std::nullopt},
      {"http://proxy:", "http", "proxy", std::nullopt, "", std::nullopt},
      // Special schemes need no slashes, and take backslashes for them.
      {"http:proxy:8080", "http", "proxy", 8080, "", std::nullopt},
      {"http:\\\\proxy\\path", "http", "proxy", std::nullopt, "", std::nullopt},
      {"  http://proxy:3\t128\n ", "http", "proxy", 3128, "", std::nullopt},
      {"http://[0:0:0:0:0:0:0:1]:3128", "http", "[::1]", 3128, "", std::nullopt},
      {"http://[2001:DB8:0:0:1:0:0:1]", "http", "[2001:db8::1:0:0:1]", std::nullopt, "", std::nullopt},
      {"http://[::ffff:192.0.2.1]", "http", "[::ffff:c000:201]", std::nullopt, "", std::nullopt},
      {"http://0x7f.1:81", "http", "127.0.0.1", 81, "", std::nullopt},
      {"http://192.0.2.010", "http", "192.0.2.8", std::nullopt, "", std::nullopt},
      {"http://pro%78y", "http", "proxy", std::nullopt, "", std::nullopt},
      // Other schemes: an authority only after "//", the host kept as written.
      {"socks5://Proxy:1080", "socks5", "Proxy", 1080, "", std::nullopt},
      {"socks5://[::1]", "socks5", "[::1]", std::nullopt, "", std::nullopt},
      {"proxyhost:3128", "proxyhost", std::nullopt, std::nullopt, "", std::nullopt},
      {"socks5://", "socks5", std::nullopt, std::nullopt, "", std::nullopt},
      // User-info: percent-encoding stays, an inner '@' is encoded, the first ':' splits.
      {"http://user:p%40ss@proxy:3128", "http", "proxy", 3128, "user", "p%40ss"},
      {"http://a@b:c:d@proxy", "http", "proxy", std::nullopt, "a%40b", "c%3Ad"},
      {"http://user@proxy", "http", "proxy", std::nullopt, "user", std::nullopt},
      {"http://:pw@proxy", "http", "proxy", std::nullopt, "", "pw"},
      {"http://user:@proxy", "http", "proxy", std::nullopt, "user", ""},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.input);
    Expected<ProxyUrl, UrlError> url = parse_proxy_url(c.input);
    ASSERT_TRUE(url.has_value()) << url_error_text(url.error());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->username, c.username);
    EXPECT_EQ(url->password, c.password);
  }
}

TEST(ProxyUrl, RefusesWhatTheRulesRefuse) {
  const std::pair<const char*, UrlError> cases[] = {
      {"127.0.0.1:1080", UrlError::NoScheme},
      {"[::1]:1080", UrlError::NoScheme},
      {"", UrlError::NoScheme},
      {"http://", UrlError::EmptyHost},
      {"http://:8080", UrlError::EmptyHost},
      {"http://user@", UrlError::EmptyHost},
      {"socks5://:1080", UrlError::EmptyHost},
      {"socks5://u:p@", UrlError::EmptyHost},
      {"http://proxy:65536", UrlError::InvalidPort},
      {"http://proxy:8o", UrlError::InvalidPort},
      {"http://[::1", UrlError::InvalidIpv6Address},
      {"http://[::1%eth0]", UrlError::InvalidIpv6Address},
      {"http://1.2.3.256", UrlError::InvalidIpv4Address},
      {"http://1.2.3.4.5", UrlError::InvalidIpv4Address},
      {"http://pro<xy", UrlError::InvalidDomainCharacter},
      {"http://pro%25xy", UrlError::InvalidDomainCharacter},
      {"socks5://pro xy", UrlError::InvalidDomainCharacter},
      {"http://pr\xc3\xb6xy", UrlError::NonAsciiDomain},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE(input);
    Expected<ProxyUrl, UrlError> url = parse_proxy_url(input);
    ASSERT_FALSE(url.has_value()) << url->serialized;
    EXPECT_EQ(url.error(), error);
  }
  EXPECT_EQ(url_error_text(UrlError::EmptyHost), "empty host");
}

struct EndpointCase {
  const char* input;
  ProxyKind kind;
  const char* address_text;
  const char* host_name;
  std::optional<std::pair<std::string, std::string>> credentials;
};

TEST(ProxyEndpoint, ParsesProxyTexts) {
  using Creds = std::pair<std::string, std::string>;
  const EndpointCase cases[] = {
      // Without a scheme: read again as SOCKS5.
      {"10.0.0.1", ProxyKind::Socks5, "10.0.0.1:1080", "10.0.0.1", std::nullopt},
      {"127.0.0.1:1080", ProxyKind::Socks5, "127.0.0.1:1080", "127.0.0.1", std::nullopt},
      {"[::1]:1081", ProxyKind::Socks5, "[::1]:1081", "::1", std::nullopt},
      {"SOCKS5://127.0.0.1", ProxyKind::Socks5, "127.0.0.1:1080", "127.0.0.1", std::nullopt},
      {"socks5://user:secret@127.0.0.1:1090", ProxyKind::Socks5, "127.0.0.1:1090", "127.0.0.1",
       Creds{"user", "secret"}},
      {"http://proxy:80", ProxyKind::Http, "proxy:80", "proxy", std::nullopt},
      {"http://proxy:8080", ProxyKind::Http, "proxy:8080", "proxy", std::nullopt},
      {"http://proxy", ProxyKind::Http, "proxy:80", "proxy", std::nullopt},
      {"https://proxy", ProxyKind::Https, "proxy:443", "proxy", std::nullopt},
      {"https://proxy:80", ProxyKind::Https, "proxy:80", "proxy", std::nullopt},
      {"http://[::1]", ProxyKind::Http, "[::1]:80", "::1", std::nullopt},
      {"https://[::1]:8443", ProxyKind::Https, "[::1]:8443", "::1", std::nullopt},
      {"http://user@proxy", ProxyKind::Http, "proxy:80", "proxy", std::nullopt},
      {"http://us%20er:pa%3Ass@proxy", ProxyKind::Http, "proxy:80", "proxy", Creds{"us%20er", "pa%3Ass"}},
  };
  for (const EndpointCase& c : cases) {
    SCOPED_TRACE(c.input);
    Expected<ProxyEndpoint, ProxyError> e = ProxyEndpoint::parse(c.input, 1234);
    ASSERT_TRUE(e.has_value()) << e.error();
    EXPECT_EQ(e->kind, c.kind);
    EXPECT_EQ(e->address_text(), c.address_text);
    EXPECT_EQ(e->host_name(), c.host_name);
    EXPECT_EQ(e->credentials, c.credentials);
    EXPECT_EQ(e->timeout_ms, 1234u);
  }
  Expected<ProxyEndpoint, ProxyError> http = ProxyEndpoint::parse("http://proxy:80", 0);
  ASSERT_TRUE(http.has_value());
  EXPECT_EQ(http->host_port, "proxy");
}

TEST(ProxyEndpoint, RefusedTextsNameTheSchemeOrTheMaskedUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"proxyhost:3128", "The url is error: proxyhost:3128"},
      {"ftp://proxy", "The url is error: ftp"},
      {"wss://proxy", "The url is error: wss"},
      {"socks4://127.0.0.1", "The url is error: socks4"},
      {":1080", "The url parse error: empty host"},
      {"", "The url is error: socks5://"},
      // A credential never reaches the text.
      {"myproxy:secret@127.0.0.1:1080", "The url is error: ***@127.0.0.1:1080"},
      {"corp:user:pw@host", "The url is error: ***@host"},
      {"u:p@127.0.0.1:9", "The url is error: ***@127.0.0.1:9"},
  };
  for (const auto& [input, text] : cases) {
    SCOPED_TRACE(input);
    Expected<ProxyEndpoint, ProxyError> e = ProxyEndpoint::parse(input, 0);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message(), text);
  }
  EXPECT_EQ(ProxyEndpoint::parse("proxyhost:3128", 0).error().debug(), "UrlBadScheme(\"proxyhost:3128\")");
  EXPECT_EQ(ProxyEndpoint::parse(":1", 0).error().debug(), "UrlParseScheme(EmptyHost)");
}

TEST(ProxyEndpoint, ResolvesASocksHostNameWhenBuilt) {
  Expected<ProxyEndpoint, ProxyError> e = ProxyEndpoint::parse("socks5://localhost:1099", 0);
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_TRUE(e->address.address().is_loopback());
  EXPECT_EQ(e->address.port(), 1099);
  // A bare name has no scheme, so it is read as a SOCKS5 proxy on the default port.
  Expected<ProxyEndpoint, ProxyError> defaulted = ProxyEndpoint::parse("localhost", 0);
  ASSERT_TRUE(defaulted.has_value()) << defaulted.error();
  EXPECT_EQ(defaulted->address.port(), 1080);
}

TEST(ProxyEndpoint, SettingsCredentialsReplaceTheUrlOnes) {
  Expected<ProxyEndpoint, ProxyError> e = ProxyEndpoint::parse("http://a:b@proxy", 0);
  ASSERT_TRUE(e.has_value());
  e->set_credentials("c", "d");
  EXPECT_EQ(e->credentials, std::make_pair(std::string("c"), std::string("d")));
}

TEST(MaskUserInfo, HidesEverythingBeforeTheLastAt) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://u:p@h:1", "http://***@h:1"},
      {"http://u:p@x@h/path@x", "http://***@h/path@x"},
      {"u:p@1.2.3.4:1080", "***@1.2.3.4:1080"},
      {"http://h:1/a@b", "http://h:1/a@b"},
      {"socks5://h", "socks5://h"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_user_info(in), out) << in;
}

TEST(SplitHostPort, BadPortsGiveTheDefaultOne) {
  const std::tuple<const char*, std::uint16_t, const char*> cases[] = {
      {"127.0.0.1:abc", 80, "127.0.0.1:80"},   {"127.0.0.1:", 80, "127.0.0.1:80"},
      {"127.0.0.1:65536", 80, "127.0.0.1:80"}, {"127.0.0.1:+8080", 80, "127.0.0.1:8080"},
      {"127.0.0.1", 443, "127.0.0.1:443"},     {"127.0.0.1:-1", 80, "127.0.0.1:80"},
      {"[::1]:3128", 80, "[::1]:3128"},        {"[::1]", 443, "[::1]:443"},
  };
  for (const auto& [text, port, want] : cases) {
    SCOPED_TRACE(text);
    Expected<SocketAddress, ProxyError> a = split_host_port(text, port);
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(zeb_common::tcp::endpoint_text(*a), want);
  }
  Expected<SocketAddress, ProxyError> named = split_host_port("localhost:abc", 80);
  ASSERT_TRUE(named.has_value()) << named.error();
  EXPECT_TRUE(named->address().is_loopback());
  EXPECT_EQ(named->port(), 80);
}

TEST(ResolveProxyTarget, UsesTheKindsDefaultPortAndTraces) {
  zeb_common::log::CaptureSink sink;
  const ProxyEndpoint http = endpoint(ProxyKind::Http, "127.0.0.1");
  const ProxyEndpoint https = endpoint(ProxyKind::Https, "127.0.0.1");
  const ProxyEndpoint socks = endpoint(ProxyKind::Socks5, "", SocketAddress(boost::asio::ip::make_address("::1"), 5));
  EXPECT_EQ(zeb_common::tcp::endpoint_text(resolve_proxy_target(http).value()), "127.0.0.1:80");
  EXPECT_EQ(zeb_common::tcp::endpoint_text(resolve_proxy_target(https).value()), "127.0.0.1:443");
  EXPECT_EQ(zeb_common::tcp::endpoint_text(resolve_proxy_target(socks).value()), "[::1]:5");
  const auto entries = sink.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].message, "Resolving socket address");
  EXPECT_EQ(entries[0].target, "zeb_common::proxy");
  EXPECT_EQ(entries[0].level, zeb_common::log::Level::Trace);
}

TEST(HttpConnectRequest, ExactBytes) {
  ProxyEndpoint e = endpoint(ProxyKind::Http, "proxy");
  EXPECT_EQ(http_connect_request(e, "192.0.2.10", 21116),
            "CONNECT 192.0.2.10:21116 HTTP/1.1\r\nHost: 192.0.2.10:21116\r\n\r\n");
  e.set_credentials("user", "pass");
  EXPECT_EQ(http_connect_request(e, "192.0.2.10", 21116),
            "CONNECT 192.0.2.10:21116 HTTP/1.1\r\nHost: 192.0.2.10:21116\r\n"
            "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
  e.set_credentials("", "");  // base64 of ":" keeps its padding
  EXPECT_EQ(http_connect_request(e, "[2001:db8::1]", 1),
            "CONNECT [2001:db8::1]:1 HTTP/1.1\r\nHost: [2001:db8::1]:1\r\nProxy-Authorization: Basic Og==\r\n\r\n");
}

}  // namespace

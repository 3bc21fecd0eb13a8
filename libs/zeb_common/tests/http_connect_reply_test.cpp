#include <gtest/gtest.h>

#include <string>

#include "zeb_common/proxy.h"

namespace {

using namespace zeb_common::proxy;

std::string fields(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "X-F" + std::to_string(i) + ": v\r\n";
  return out;
}

TEST(ParseConnectReply, StatusCodes) {
  const std::pair<std::string, std::uint16_t> ok[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", 200},
      {"HTTP/1.0 200 OK\r\nProxy-agent: p/1.0\r\n\r\n", 200},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n", 407},
      {"HTTP/1.1 200\r\n\r\n", 200},
      {"HTTP/1.1 200 \r\n\r\n", 200},
      {"\r\n\nHTTP/1.1 503 Busy\r\n\r\n", 503},
      {"HTTP/1.1 200 OK\nA:\n\r\n", 200},
      {"HTTP/1.1 200 OK\r\n" + fields(16) + "\r\n", 200},
      {"HTTP/1.1 200 \xc3\xa9t\xc3\xa9\r\nX: \xe2\x82\xac\r\n\r\n", 200},
  };
  for (const auto& [text, code] : ok) {
    SCOPED_TRACE(text);
    auto r = parse_connect_reply(text);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, code);
  }
}

TEST(ParseConnectReply, Faults) {
  const std::pair<std::string, const char*> bad[] = {
      {"HTTP/1.1 200 OK\r\n" + fields(17) + "\r\n", "HTTP parse error: too many headers"},
      {"\r\n\r\n", "No HTTP code was found in the response"},
      {"HTTP/2 200 OK\r\n\r\n", "HTTP parse error: invalid HTTP version"},
      {"http/1.1 200 OK\r\n\r\n", "HTTP parse error: invalid HTTP version"},
      {"HTTP/1.1 20 OK\r\n\r\n", "HTTP parse error: invalid response status"},
      {"HTTP/1.1  200 OK\r\n\r\n", "HTTP parse error: invalid response status"},
      {"HTTP/1.1 200OK\r\n\r\n", "HTTP parse error: invalid response status"},
      {"HTTP/1.1 200 OK\rX\r\n\r\n", "HTTP parse error: invalid new line"},
      {"HTTP/1.1 200 OK\r\nNo colon\r\n\r\n", "HTTP parse error: invalid header name"},
      {"HTTP/1.1 200 OK\r\n: v\r\n\r\n", "HTTP parse error: invalid header name"},
      {"HTTP/1.1 200 OK\r\nA: b\x01\r\n\r\n", "HTTP parse error: invalid header value"},
      {"HTTP/1.1 200 OK\r\nA: b\rc\r\n\r\n", "HTTP parse error: invalid new line"},
  };
  for (const auto& [text, message] : bad) {
    SCOPED_TRACE(text);
    auto r = parse_connect_reply(text);
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error().message(), message);
  }
}

TEST(ProxyError, DisplayAndDebugForms) {
  using K = ProxyError::Kind;
  const std::tuple<ProxyError, const char*, const char*> cases[] = {
      {ProxyError::io(zeb_common::Error::io(zeb_common::ErrorKind::InvalidData, "stream did not contain valid UTF-8")),
       "IO Error: stream did not contain valid UTF-8",
       "IoError(Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" })"},
      {ProxyError::target_parse("Target address is invalid: invalid address format"),
       "Target parse error: Target address is invalid: invalid address format",
       "TargetParseError(\"Target address is invalid: invalid address format\")"},
      {ProxyError::http_parse(HttpParseFault::TooManyHeaders), "HTTP parse error: too many headers",
       "HttpParseError(TooManyHeaders)"},
      {ProxyError::header_too_long(4097), "The maximum response header length is exceeded: 4097",
       "MaximumResponseHeaderLengthExceeded(4097)"},
      {ProxyError(K::EndOfFile), "The end of file is reached", "EndOfFile"},
      {ProxyError::url_bad_scheme("ftp"), "The url is error: ftp", "UrlBadScheme(\"ftp\")"},
      {ProxyError::url_parse(UrlError::EmptyHost), "The url parse error: empty host", "UrlParseScheme(EmptyHost)"},
      {ProxyError(K::NoHttpCode), "No HTTP code was found in the response", "NoHttpCode"},
      {ProxyError::http_code(407), "The HTTP code is not equal 200: 407", "HttpCode200(407)"},
      {ProxyError::address_resolution_failed("invalid dns name"),
       "The proxy address resolution failed: invalid dns name", "AddressResolutionFailed(\"invalid dns name\")"},
      {ProxyError::platform_tls(-9807, "invalid certificate chain"), "Platform TLS error: invalid certificate chain",
       "PlatformTlsError(-9807, \"invalid certificate chain\")"},
  };
  for (const auto& [e, display, debug] : cases) {
    EXPECT_EQ(e.message(), display);
    EXPECT_EQ(fmt::format("{}", e), display);
    EXPECT_EQ(e.debug(), debug);
    EXPECT_EQ(e.to_error().message(), display);
  }
  EXPECT_EQ(std::get<0>(cases[0]).to_error().kind(), zeb_common::ErrorKind::InvalidData);
}

}  // namespace

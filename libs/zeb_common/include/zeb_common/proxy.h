// Proxy settings and the HTTP CONNECT tunnel.
//
// The configured proxy text becomes a ProxyEndpoint (its URL read by the WHATWG URL rules,
// a text without a scheme read again as "socks5://" + text); resolve_proxy_target finds the
// proxy's socket address; connect_proxy_socket opens the TCP connection to it;
// http_connect_tunnel runs the CONNECT exchange over any byte stream of the transport (a TCP
// connection, or a TLS session to an HTTPS proxy) and hands back a byte stream that is a
// tunnel to the target. The SOCKS5 exchange is in proxy/socks5.h.
//
// Credentials never reach a log line or an error text: a proxy URL that does is written with
// its user-info as "***@" (mask_user_info). Log target "zeb_common::proxy".
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/expected.h"
#include "zeb_common/proxy/socks5.h"
#include "zeb_common/stream.h"

namespace zeb_common::proxy {

inline constexpr std::string_view kLogTarget = "zeb_common::proxy";

enum class ProxyKind : std::uint8_t { Http, Https, Socks5 };

// "Http", "Https", "Socks5".
std::string_view proxy_kind_name(ProxyKind kind);

// Faults of the URL reader (parse_proxy_url).
enum class UrlError : std::uint8_t {
  NoScheme,              // "relative URL without a scheme"
  EmptyHost,             // "empty host"
  InvalidPort,           // "invalid port number"
  InvalidIpv4Address,    // "invalid IPv4 address"
  InvalidIpv6Address,    // "invalid IPv6 address"
  InvalidDomainCharacter,// "invalid domain character"
  NonAsciiDomain,        // "international domain names are not supported"
};
std::string_view url_error_text(UrlError e);
std::string_view url_error_name(UrlError e);

// Faults of the CONNECT reply header reader.
enum class HttpParseFault : std::uint8_t {
  HeaderName,      // "invalid header name"
  HeaderValue,     // "invalid header value"
  NewLine,         // "invalid new line"
  Status,          // "invalid response status"
  TooManyHeaders,  // "too many headers"
  Version,         // "invalid HTTP version"
};
std::string_view http_parse_fault_text(HttpParseFault f);
std::string_view http_parse_fault_name(HttpParseFault f);

// The error of every proxy operation. message() is the display text; debug() the kind's name
// with the payload's debug form in parentheses.
class ProxyError {
 public:
  enum class Kind : std::uint8_t {
    IoError,
    TargetParseError,
    HttpParseError,
    MaximumResponseHeaderLengthExceeded,
    EndOfFile,
    UrlBadScheme,
    UrlParseScheme,
    NoHttpCode,
    HttpCode200,
    AddressResolutionFailed,
    PlatformTlsError,
  };

  // EndOfFile or NoHttpCode.
  explicit ProxyError(Kind kind) : kind_(kind) {}
  static ProxyError io(Error error);
  static ProxyError target_parse(std::string text);
  static ProxyError http_parse(HttpParseFault fault);
  static ProxyError header_too_long(std::size_t length);
  // `url` is written into the error text as given; callers pass it through mask_user_info.
  static ProxyError url_bad_scheme(std::string url);
  static ProxyError url_parse(UrlError error);
  static ProxyError http_code(std::uint16_t code);
  static ProxyError address_resolution_failed(std::string text);
  // A platform TLS failure: its status code and the platform's text for it.
  static ProxyError platform_tls(std::int32_t status, std::string text);

  Kind kind() const { return kind_; }
  const Error& io_error() const { return io_; }
  const std::string& text() const { return text_; }
  std::uint64_t number() const { return number_; }  // length, HTTP code or TLS status
  HttpParseFault http_fault() const { return fault_; }
  UrlError url_error() const { return url_; }

  std::string message() const;
  std::string debug() const;
  // The general error value with this error's message; IoError keeps its I/O kind.
  Error to_error() const;

  friend bool operator==(const ProxyError&, const ProxyError&) = default;

 private:
  ProxyError(Kind kind, std::string text, std::uint64_t number = 0);

  Kind kind_;
  Error io_;
  std::string text_;
  std::uint64_t number_ = 0;
  HttpParseFault fault_ = HttpParseFault::Status;
  UrlError url_ = UrlError::NoScheme;
};

std::string_view proxy_error_kind_name(ProxyError::Kind kind);
std::ostream& operator<<(std::ostream& os, const ProxyError& e);

// `url` with everything between "://" (or the start, without one) and the last '@' of its
// authority replaced by "***": "http://u:p@h:1" gives "http://***@h:1". Without '@' unchanged.
std::string mask_user_info(std::string_view url);

// An absolute URL read by the WHATWG URL Standard's rules, as far as proxy URLs need them:
// leading and trailing C0 controls and spaces trimmed, tabs and newlines removed; the scheme in
// lower case; for the special schemes (http, https, ws, wss, ftp, file) any run of '/' or '\'
// after the scheme, a host in lower case, an IPv4 host in any of the standard's number forms
// written dotted, an IPv6 host compressed in brackets, an empty host refused, the scheme's
// default port dropped; for other schemes an authority only after "//" and its host kept as
// written (an IPv6 literal still compressed). The user-info stays as written apart from the
// standard's percent-encoding of characters it may not hold raw (an inner '@' becomes "%40").
struct ProxyUrl {
  std::string scheme;
  std::optional<std::string> host;    // absent: the URL has no (or an empty) host
  std::optional<std::uint16_t> port;  // absent: none given, or the scheme's default
  std::string username;
  std::optional<std::string> password;  // present exactly when the user-info holds a ':'
  std::string serialized;               // the URL as text; used in the error for a URL without host
};
Expected<ProxyUrl, UrlError> parse_proxy_url(std::string_view text);

// The configured proxy for one connection attempt.
struct ProxyEndpoint {
  ProxyKind kind = ProxyKind::Socks5;
  // Http/Https: the host as the URL rules write it, with ":port" only for a non-default port.
  std::string host_port;
  // Socks5: the proxy's socket address, resolved when the endpoint is built.
  SocketAddress address;
  std::optional<std::pair<std::string, std::string>> credentials;  // (username, password)
  std::uint64_t timeout_ms = 0;

  // Reads the proxy text. "http", "https" and "socks5" schemes (exact, after lower-casing)
  // give their kind; any other gives UrlBadScheme with the scheme. A URL without host gives
  // UrlBadScheme with the (masked) URL. Credentials come from a user-info holding ':'. A
  // SOCKS5 host name is resolved here, blocking the thread (port 1080 when none): a resolver
  // failure gives IoError.
  static Expected<ProxyEndpoint, ProxyError> parse(std::string_view text, std::uint64_t timeout_ms);

  void set_credentials(std::string username, std::string password);
  // "host:port": host_port, with the scheme's default port added when it names none;
  // Socks5: the address in its usual text form.
  std::string address_text() const;
  // The host without port (an IPv6 literal without brackets).
  std::string host_name() const;
};

// The first socket address that "host[:port]" resolves to (blocking the thread). A missing,
// unreadable or too large port silently gives `default_port`. An IP literal (an IPv6 one in
// brackets) is taken without a lookup. Resolver failure: IoError; no address:
// AddressResolutionFailed with the whole text.
Expected<SocketAddress, ProxyError> split_host_port(std::string_view text, std::uint16_t default_port);

// The proxy server's own socket address (logs "Resolving socket address" at trace level).
Expected<SocketAddress, ProxyError> resolve_proxy_target(const ProxyEndpoint& endpoint);

// "CONNECT host:port HTTP/1.1\r\nHost: host:port\r\n", the Basic Proxy-Authorization line
// when the endpoint has credentials, and the blank line.
std::string http_connect_request(const ProxyEndpoint& endpoint, std::string_view host, std::uint16_t port);

inline constexpr std::size_t kMaxConnectReplyHeader = 4096;
inline constexpr std::size_t kMaxConnectReplyFields = 16;

// Reads a complete CONNECT reply header (ending in "\r\n\r\n") as HTTP/1.x: leading empty
// lines skipped, the status line, at most 16 fields. Gives the status code; the reason and the
// fields are not examined. No status line at all: NoHttpCode; any fault: HttpParseError.
Expected<std::uint16_t, ProxyError> parse_connect_reply(std::string_view header);

// Opens the TCP connection to the proxy: a socket bound to `local` (os::make_bound_socket),
// connected to `proxy` under the endpoint's timeout ("deadline has elapsed" when it passes),
// TCP_NODELAY on (a refusal ignored). Failures are the general error value.
boost::asio::awaitable<Result<std::unique_ptr<stream::TcpByteStream>>> connect_proxy_socket(
    SocketAddress local, SocketAddress proxy, const ProxyEndpoint& endpoint);

// The stream that a successful CONNECT exchange hands back: the connection to the proxy, with
// the bytes the proxy sent after its reply header delivered first (from an 8,192-byte read
// buffer). Writes go straight to the connection, so nothing waits for a flush.
class HttpTunnelStream final : public stream::ByteStream {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit HttpTunnelStream(stream::ByteStreamPtr next);

  boost::asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buf) override;
  boost::asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> buf) override;
  boost::asio::awaitable<Result<>> flush() override;
  boost::asio::awaitable<Result<>> shutdown() override;
  boost::asio::any_io_executor get_executor() override;

  // Bytes received after the reply header and not yet read.
  std::size_t buffered() const { return end_ - pos_; }

  // Appends one line (through its '\n', or up to the end of input) of at most `limit` bytes to
  // `out`; gives the count appended, 0 at the end of input. The appended bytes must be UTF-8,
  // else the I/O error InvalidData "stream did not contain valid UTF-8" (nothing appended).
  boost::asio::awaitable<Result<std::size_t>> read_line(std::string& out, std::size_t limit);

 private:
  stream::ByteStreamPtr next_;
  std::unique_ptr<std::array<std::uint8_t, kBufferSize>> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// The CONNECT exchange over `stream` (owned; dropped on failure): the request written whole,
// then header lines read until "\r\n\r\n" (a bare "\n\n" does not end it) within 4,096 bytes
// (EndOfFile when the input ends first), then parse_connect_reply; any status but 200 gives
// HttpCode200. Gives an HttpTunnelStream, which delivers the bytes that followed the header
// first. Has no time limit of its own.
boost::asio::awaitable<Expected<stream::ByteStreamPtr, ProxyError>> http_connect_tunnel(
    stream::ByteStreamPtr stream, ProxyEndpoint endpoint, TargetAddress target);

}  // namespace zeb_common::proxy

template <>
struct fmt::formatter<zeb_common::proxy::ProxyError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zeb_common::proxy::ProxyError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

#include "zeb_common/proxy.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>

#include "base/log.h"
#include "os/tcp_socket.h"

namespace zeb_common::proxy {

namespace asio = boost::asio;

std::string_view proxy_kind_name(ProxyKind kind) {
  switch (kind) {
    case ProxyKind::Http: return "Http";
    case ProxyKind::Https: return "Https";
    case ProxyKind::Socks5: return "Socks5";
  }
  return "Unknown";
}

std::string_view http_parse_fault_text(HttpParseFault f) {
  switch (f) {
    case HttpParseFault::HeaderName: return "invalid header name";
    case HttpParseFault::HeaderValue: return "invalid header value";
    case HttpParseFault::NewLine: return "invalid new line";
    case HttpParseFault::Status: return "invalid response status";
    case HttpParseFault::TooManyHeaders: return "too many headers";
    case HttpParseFault::Version: return "invalid HTTP version";
  }
  return "invalid response";
}

std::string_view http_parse_fault_name(HttpParseFault f) {
  switch (f) {
    case HttpParseFault::HeaderName: return "HeaderName";
    case HttpParseFault::HeaderValue: return "HeaderValue";
    case HttpParseFault::NewLine: return "NewLine";
    case HttpParseFault::Status: return "Status";
    case HttpParseFault::TooManyHeaders: return "TooManyHeaders";
    case HttpParseFault::Version: return "Version";
  }
  return "Unknown";
}

ProxyError::ProxyError(Kind kind, std::string text, std::uint64_t number)
    : kind_(kind), text_(std::move(text)), number_(number) {}

ProxyError ProxyError::io(Error error) {
  ProxyError e(Kind::IoError);
  e.io_ = std::move(error);
  return e;
}
ProxyError ProxyError::target_parse(std::string text) { return {Kind::TargetParseError, std::move(text)}; }
ProxyError ProxyError::http_parse(HttpParseFault fault) {
  ProxyError e(Kind::HttpParseError);
  e.fault_ = fault;
  return e;
}
ProxyError ProxyError::header_too_long(std::size_t length) { return {Kind::MaximumResponseHeaderLengthExceeded, {}, length}; }
ProxyError ProxyError::url_bad_scheme(std::string url) { return {Kind::UrlBadScheme, std::move(url)}; }
ProxyError ProxyError::url_parse(UrlError error) {
  ProxyError e(Kind::UrlParseScheme);
  e.url_ = error;
  return e;
}
ProxyError ProxyError::http_code(std::uint16_t code) { return {Kind::HttpCode200, {}, code}; }
ProxyError ProxyError::address_resolution_failed(std::string text) {
  return {Kind::AddressResolutionFailed, std::move(text)};
}
ProxyError ProxyError::platform_tls(std::int32_t status, std::string text) {
  return {Kind::PlatformTlsError, std::move(text), static_cast<std::uint32_t>(status)};
}

std::string_view proxy_error_kind_name(ProxyError::Kind kind) {
  using K = ProxyError::Kind;
  switch (kind) {
    case K::IoError: return "IoError";
    case K::TargetParseError: return "TargetParseError";
    case K::HttpParseError: return "HttpParseError";
    case K::MaximumResponseHeaderLengthExceeded: return "MaximumResponseHeaderLengthExceeded";
    case K::EndOfFile: return "EndOfFile";
    case K::UrlBadScheme: return "UrlBadScheme";
    case K::UrlParseScheme: return "UrlParseScheme";
    case K::NoHttpCode: return "NoHttpCode";
    case K::HttpCode200: return "HttpCode200";
    case K::AddressResolutionFailed: return "AddressResolutionFailed";
    case K::PlatformTlsError: return "PlatformTlsError";
  }
  return "Unknown";
}

std::string ProxyError::message() const {
  using K = Kind;
  switch (kind_) {
    case K::IoError: return "IO Error: " + io_.message();
    case K::TargetParseError: return "Target parse error: " + text_;
    case K::HttpParseError: return fmt::format("HTTP parse error: {}", http_parse_fault_text(fault_));
    case K::MaximumResponseHeaderLengthExceeded:
      return fmt::format("The maximum response header length is exceeded: {}", number_);
    case K::EndOfFile: return "The end of file is reached";
    case K::UrlBadScheme: return "The url is error: " + text_;
    case K::UrlParseScheme: return fmt::format("The url parse error: {}", url_error_text(url_));
    case K::NoHttpCode: return "No HTTP code was found in the response";
    case K::HttpCode200: return fmt::format("The HTTP code is not equal 200: {}", number_);
    case K::AddressResolutionFailed: return "The proxy address resolution failed: " + text_;
    case K::PlatformTlsError: return "Platform TLS error: " + text_;
  }
  return "Unknown proxy error";
}

std::string ProxyError::debug() const {
  using K = Kind;
  const std::string_view name = proxy_error_kind_name(kind_);
  switch (kind_) {
    case K::IoError: return fmt::format("{}({})", name, io_error_debug(io_));
    case K::TargetParseError:
    case K::UrlBadScheme:
    case K::AddressResolutionFailed: return fmt::format("{}({:?})", name, text_);
    case K::HttpParseError: return fmt::format("{}({})", name, http_parse_fault_name(fault_));
    case K::MaximumResponseHeaderLengthExceeded:
    case K::HttpCode200: return fmt::format("{}({})", name, number_);
    case K::UrlParseScheme: return fmt::format("{}({})", name, url_error_name(url_));
    case K::PlatformTlsError:
      return fmt::format("{}({}, {:?})", name, static_cast<std::int32_t>(number_), text_);
    case K::EndOfFile:
    case K::NoHttpCode: return std::string(name);
  }
  return std::string(name);
}

Error ProxyError::to_error() const {
  if (kind_ == Kind::IoError && io_.is_io()) return Error::io(io_.kind(), message());
  return Error(message());
}

std::ostream& operator<<(std::ostream& os, const ProxyError& e) { return os << e.debug(); }

std::string mask_user_info(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  return fmt::format("{}***{}", url.substr(0, start), url.substr(at));
}

namespace {

// The system resolver, blocking the calling thread: the first address of the answer.
Expected<SocketAddress, ProxyError> resolve_first(const std::string& host, std::uint16_t port,
                                                  std::string_view input_for_error) {
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(host, ec);
  if (!ec) return SocketAddress(ip, port);
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  const auto results = resolver.resolve(host, std::to_string(port), asio::ip::resolver_base::numeric_service, ec);
  if (ec) return Unexpected(ProxyError::io(stream::io_error(ec)));
  if (results.empty()) return Unexpected(ProxyError::address_resolution_failed(std::string(input_for_error)));
  return results.begin()->endpoint();
}

std::optional<std::uint16_t> read_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint16_t port = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// An http(s) host_port's host and port text. A bracketed IPv6 host keeps its colons.
std::pair<std::string_view, std::optional<std::string_view>> split_host_text(std::string_view text) {
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close != std::string_view::npos) {
      const std::string_view rest = text.substr(close + 1);
      if (rest.starts_with(':')) return {text.substr(0, close + 1), rest.substr(1)};
      return {text.substr(0, close + 1), std::nullopt};
    }
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

Expected<ProxyEndpoint, ProxyError> ProxyEndpoint::parse(std::string_view text, std::uint64_t timeout_ms) {
  Expected<ProxyUrl, UrlError> url = parse_proxy_url(text);
  if (!url) url = parse_proxy_url("socks5://" + std::string(text));
  if (!url) return Unexpected(ProxyError::url_parse(url.error()));
  if (!url->host) return Unexpected(ProxyError::url_bad_scheme(mask_user_info(url->serialized)));

  ProxyEndpoint endpoint;
  endpoint.timeout_ms = timeout_ms;
  if (url->scheme == "http" || url->scheme == "https") {
    endpoint.kind = url->scheme == "http" ? ProxyKind::Http : ProxyKind::Https;
    endpoint.host_port = *url->host;
    if (url->port) endpoint.host_port += fmt::format(":{}", *url->port);
  } else if (url->scheme == "socks5") {
    endpoint.kind = ProxyKind::Socks5;
    const std::string host(strip_brackets(*url->host));
    Expected<SocketAddress, ProxyError> address = resolve_first(host, url->port.value_or(1080), "");
    if (!address) {
      if (address.error().kind() == ProxyError::Kind::AddressResolutionFailed)
        return Unexpected(ProxyError::url_parse(UrlError::EmptyHost));
      return Unexpected(std::move(address).error());
    }
    endpoint.address = *address;
  } else {
    return Unexpected(ProxyError::url_bad_scheme(url->scheme));
  }
  if (url->password) endpoint.credentials = std::make_pair(url->username, *url->password);
  return endpoint;
}

void ProxyEndpoint::set_credentials(std::string username, std::string password) {
  credentials = std::make_pair(std::move(username), std::move(password));
}

std::string ProxyEndpoint::address_text() const {
  if (kind == ProxyKind::Socks5) return tcp::endpoint_text(address);
  if (split_host_text(host_port).second) return host_port;
  return host_port + (kind == ProxyKind::Http ? ":80" : ":443");
}

std::string ProxyEndpoint::host_name() const {
  if (kind == ProxyKind::Socks5) return address.address().to_string();
  return std::string(strip_brackets(split_host_text(host_port).first));
}

Expected<SocketAddress, ProxyError> split_host_port(std::string_view text, std::uint16_t default_port) {
  const auto [host, port_text] = split_host_text(text);
  const std::uint16_t port = (port_text ? read_port(*port_text) : std::nullopt).value_or(default_port);
  return resolve_first(std::string(strip_brackets(host)), port, text);
}

Expected<SocketAddress, ProxyError> resolve_proxy_target(const ProxyEndpoint& endpoint) {
  LOG_TRACE(kLogTarget, "Resolving socket address");
  switch (endpoint.kind) {
    case ProxyKind::Http: return split_host_port(endpoint.host_port, 80);
    case ProxyKind::Https: return split_host_port(endpoint.host_port, 443);
    case ProxyKind::Socks5: return endpoint.address;
  }
  return endpoint.address;
}

namespace {

asio::awaitable<Result<>> connect_socket(asio::ip::tcp::socket& socket, SocketAddress to) {
  auto [ec] = co_await socket.async_connect(to, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(stream::io_error(ec));
  co_return Result<>{};
}

}  // namespace

asio::awaitable<Result<std::unique_ptr<stream::TcpByteStream>>> connect_proxy_socket(SocketAddress local,
                                                                                    SocketAddress proxy,
                                                                                    const ProxyEndpoint& endpoint) {
  Result<asio::ip::tcp::socket> socket = os::make_bound_socket(co_await asio::this_coro::executor, local);
  if (!socket.has_value()) co_return fail(std::move(socket).error());
  Result<> connected = co_await stream::with_timeout(endpoint.timeout_ms, connect_socket(*socket, proxy));
  if (!connected.has_value()) co_return fail(std::move(connected).error());
  boost::system::error_code ignored;
  socket->set_option(asio::ip::tcp::no_delay(true), ignored);
  co_return std::make_unique<stream::TcpByteStream>(std::move(*socket));
}

}  // namespace zeb_common::proxy

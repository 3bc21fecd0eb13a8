#include "zeb_common/proxy/socks5.h"

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/utf8.h"

namespace zeb_common::proxy {

namespace asio = boost::asio;

namespace {

constexpr std::uint8_t kVersion = 0x05;
constexpr std::uint8_t kPasswordVersion = 0x01;
constexpr std::uint8_t kMethodNone = 0x00;
constexpr std::uint8_t kMethodPassword = 0x02;
constexpr std::uint8_t kMethodNoneAcceptable = 0xff;
constexpr std::uint8_t kAddrV4 = 0x01;
constexpr std::uint8_t kAddrDomain = 0x03;
constexpr std::uint8_t kAddrV6 = 0x04;

// An unsigned 16-bit decimal: optional '+', then one or more ASCII digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// Only plain decimal digits, as a socket address's usual text form has them.
std::optional<std::uint16_t> parse_plain_port(std::string_view text) {
  if (text.empty() || text.front() == '+') return std::nullopt;
  return parse_port(text);
}

// "a.b.c.d:port" or "[v6]:port", nothing else.
std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  boost::system::error_code ec;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    auto port = parse_plain_port(text.substr(close + 2));
    if (!port) return std::nullopt;
    auto v6 = asio::ip::make_address_v6(std::string(text.substr(1, close - 1)), ec);
    if (ec) return std::nullopt;
    return SocketAddress(v6, *port);
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_plain_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  auto v4 = asio::ip::make_address_v4(std::string(text.substr(0, colon)), ec);
  if (ec) return std::nullopt;
  return SocketAddress(v4, *port);
}

void put_port(std::uint8_t* at, std::uint16_t port) {
  at[0] = static_cast<std::uint8_t>(port >> 8);
  at[1] = static_cast<std::uint8_t>(port & 0xff);
}

std::uint16_t get_port(const std::uint8_t* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }

}  // namespace

std::string io_error_debug(const Error& error) {
  return fmt::format("Error {{ kind: {}, message: {:?} }}", error_kind_name(error.kind()), error.message());
}

std::pair<std::string, std::uint16_t> TargetAddress::host_and_port() const {
  if (const Domain* d = domain()) return {d->host, d->port};
  const SocketAddress& a = std::get<SocketAddress>(value_);
  if (a.address().is_v6()) return {fmt::format("[{}]", a.address().to_string()), a.port()};
  return {a.address().to_string(), a.port()};
}

std::ostream& operator<<(std::ostream& os, const TargetAddress& target) {
  if (const TargetAddress::Domain* d = target.domain()) return os << "Domain(" << fmt::format("{:?}", d->host) << ", " << d->port << ")";
  return os << "Ip(" << tcp::endpoint_text(*target.ip()) << ")";
}

SocksError SocksError::io(Error error) {
  SocksError e(Kind::Io);
  e.io_ = std::move(error);
  return e;
}
SocksError SocksError::invalid_target_address(std::string_view text) {
  return {Kind::InvalidTargetAddress, std::string(text), 0};
}
SocksError SocksError::invalid_auth_values(std::string_view text) {
  return {Kind::InvalidAuthValues, std::string(text), 0};
}
SocksError SocksError::password_auth_failure(std::uint8_t status) { return {Kind::PasswordAuthFailure, {}, status}; }

std::string_view socks_error_kind_name(SocksError::Kind kind) {
  using K = SocksError::Kind;
  switch (kind) {
    case K::Io: return "Io";
    case K::InvalidTargetAddress: return "InvalidTargetAddress";
    case K::ProxyServerUnreachable: return "ProxyServerUnreachable";
    case K::InvalidResponseVersion: return "InvalidResponseVersion";
    case K::NoAcceptableAuthMethods: return "NoAcceptableAuthMethods";
    case K::UnknownAuthMethod: return "UnknownAuthMethod";
    case K::GeneralSocksServerFailure: return "GeneralSocksServerFailure";
    case K::ConnectionNotAllowedByRuleset: return "ConnectionNotAllowedByRuleset";
    case K::NetworkUnreachable: return "NetworkUnreachable";
    case K::HostUnreachable: return "HostUnreachable";
    case K::ConnectionRefused: return "ConnectionRefused";
    case K::TtlExpired: return "TtlExpired";
    case K::CommandNotSupported: return "CommandNotSupported";
    case K::AddressTypeNotSupported: return "AddressTypeNotSupported";
    case K::UnknownError: return "UnknownError";
    case K::InvalidReservedByte: return "InvalidReservedByte";
    case K::UnknownAddressType: return "UnknownAddressType";
    case K::InvalidAuthValues: return "InvalidAuthValues";
    case K::PasswordAuthFailure: return "PasswordAuthFailure";
    case K::AuthorizationRequired: return "AuthorizationRequired";
  }
  return "Unknown";
}

std::string SocksError::message() const {
  using K = Kind;
  switch (kind_) {
    case K::Io: return io_.message();
    case K::InvalidTargetAddress: return "Target address is invalid: " + text_;
    case K::ProxyServerUnreachable: return "Proxy server unreachable";
    case K::InvalidResponseVersion: return "Invalid response version";
    case K::NoAcceptableAuthMethods: return "No acceptable auth methods";
    case K::UnknownAuthMethod: return "Unknown auth method";
    case K::GeneralSocksServerFailure: return "General SOCKS server failure";
    case K::ConnectionNotAllowedByRuleset: return "Connection not allowed by ruleset";
    case K::NetworkUnreachable: return "Network unreachable";
    case K::HostUnreachable: return "Host unreachable";
    case K::ConnectionRefused: return "Connection refused";
    case K::TtlExpired: return "TTL expired";
    case K::CommandNotSupported: return "Command not supported";
    case K::AddressTypeNotSupported: return "Address type not supported";
    case K::UnknownError: return "Unknown error";
    case K::InvalidReservedByte: return "Invalid reserved byte";
    case K::UnknownAddressType: return "Unknown address type";
    case K::InvalidAuthValues: return "Invalid auth values: " + text_;
    case K::PasswordAuthFailure: return fmt::format("Password auth failure, code: {}", status_);
    case K::AuthorizationRequired: return "Authorization required";
  }
  return "Unknown error";
}

std::string SocksError::debug() const {
  const std::string_view name = socks_error_kind_name(kind_);
  switch (kind_) {
    case Kind::Io:
      return fmt::format("{}({})", name, io_error_debug(io_));
    case Kind::InvalidTargetAddress:
    case Kind::InvalidAuthValues: return fmt::format("{}({:?})", name, text_);
    case Kind::PasswordAuthFailure: return fmt::format("{}({})", name, status_);
    default: return std::string(name);
  }
}

Error SocksError::to_error() const {
  if (kind_ == Kind::Io && io_.is_io()) return Error::io(io_.kind(), io_.message());
  return Error(message());
}

std::ostream& operator<<(std::ostream& os, const SocksError& e) { return os << e.debug(); }

Expected<TargetAddress, SocksError> parse_socks_target(std::string_view text) {
  if (auto address = parse_socket_address(text)) return TargetAddress(*address);
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Unexpected(SocksError::invalid_target_address("invalid address format"));
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return Unexpected(SocksError::invalid_target_address("invalid address format"));
  const std::string_view host = text.substr(0, colon);
  if (host.size() > 255) return Unexpected(SocksError::invalid_target_address("overlong domain"));
  return TargetAddress(TargetAddress::Domain{std::string(host), *port});
}

namespace socks5 {

Expected<void, SocksError> check_credentials(const SocksCredentials& credentials) {
  if (credentials.username.empty() || credentials.username.size() > 255)
    return Unexpected(SocksError::invalid_auth_values("username length should between 1 to 255"));
  if (credentials.password.empty() || credentials.password.size() > 255)
    return Unexpected(SocksError::invalid_auth_values("password length should between 1 to 255"));
  return {};
}

std::size_t greeting(Buffer& buf, bool offer_password) {
  buf[0] = kVersion;
  if (!offer_password) {
    buf[1] = 1;
    buf[2] = kMethodNone;
    return 3;
  }
  buf[1] = 2;
  buf[2] = kMethodNone;
  buf[3] = kMethodPassword;
  return 4;
}

std::size_t password_request(Buffer& buf, const SocksCredentials& c) {
  const std::size_t user = std::min<std::size_t>(c.username.size(), 255);
  const std::size_t pass = std::min<std::size_t>(c.password.size(), 255);
  buf[0] = kPasswordVersion;
  buf[1] = static_cast<std::uint8_t>(user);
  std::memcpy(&buf[2], c.username.data(), user);
  buf[2 + user] = static_cast<std::uint8_t>(pass);
  std::memcpy(&buf[3 + user], c.password.data(), pass);
  return 3 + user + pass;
}

std::size_t connect_request(Buffer& buf, std::uint8_t command, const TargetAddress& target) {
  buf[0] = kVersion;
  buf[1] = command;
  buf[2] = 0x00;
  if (const TargetAddress::Domain* d = target.domain()) {
    const std::size_t len = std::min<std::size_t>(d->host.size(), 255);
    buf[3] = kAddrDomain;
    buf[4] = static_cast<std::uint8_t>(len);
    std::memcpy(&buf[5], d->host.data(), len);
    put_port(&buf[5 + len], d->port);
    return 7 + len;
  }
  const SocketAddress& a = *target.ip();
  if (a.address().is_v4()) {
    const auto bytes = a.address().to_v4().to_bytes();
    buf[3] = kAddrV4;
    std::copy(bytes.begin(), bytes.end(), &buf[4]);
    put_port(&buf[8], a.port());
    return 10;
  }
  const auto bytes = a.address().to_v6().to_bytes();
  buf[3] = kAddrV6;
  std::copy(bytes.begin(), bytes.end(), &buf[4]);
  put_port(&buf[20], a.port());
  return 22;
}

Expected<Method, SocksError> check_method_reply(std::span<const std::uint8_t, 2> reply, bool offered_password) {
  if (reply[0] != kVersion) return Unexpected(SocksError(SocksError::Kind::InvalidResponseVersion));
  switch (reply[1]) {
    case kMethodNone: return Method::NoAuth;
    case kMethodPassword:
      if (offered_password) return Method::Password;
      return Unexpected(SocksError(SocksError::Kind::AuthorizationRequired));
    case kMethodNoneAcceptable: return Unexpected(SocksError(SocksError::Kind::NoAcceptableAuthMethods));
    default: return Unexpected(SocksError(SocksError::Kind::UnknownAuthMethod));
  }
}

Expected<void, SocksError> check_password_reply(std::span<const std::uint8_t, 2> reply) {
  if (reply[0] != kPasswordVersion) return Unexpected(SocksError(SocksError::Kind::InvalidResponseVersion));
  if (reply[1] != 0x00) return Unexpected(SocksError::password_auth_failure(reply[1]));
  return {};
}

Expected<std::uint8_t, SocksError> check_reply_header(std::span<const std::uint8_t, 4> header) {
  using K = SocksError::Kind;
  if (header[0] != kVersion) return Unexpected(SocksError(K::InvalidResponseVersion));
  if (header[2] != 0x00) return Unexpected(SocksError(K::InvalidReservedByte));
  static constexpr K kReplyErrors[] = {K::GeneralSocksServerFailure, K::ConnectionNotAllowedByRuleset,
                                       K::NetworkUnreachable,        K::HostUnreachable,
                                       K::ConnectionRefused,         K::TtlExpired,
                                       K::CommandNotSupported,       K::AddressTypeNotSupported};
  if (header[1] != 0x00) {
    if (header[1] <= std::size(kReplyErrors)) return Unexpected(SocksError(kReplyErrors[header[1] - 1]));
    return Unexpected(SocksError(K::UnknownError));
  }
  if (header[3] != kAddrV4 && header[3] != kAddrDomain && header[3] != kAddrV6)
    return Unexpected(SocksError(K::UnknownAddressType));
  return header[3];
}

std::size_t reply_length(std::uint8_t address_type, std::uint8_t domain_length) {
  switch (address_type) {
    case kAddrV4: return 10;
    case kAddrV6: return 22;
    default: return 7 + std::size_t{domain_length};
  }
}

Expected<TargetAddress, SocksError> bound_address(std::span<const std::uint8_t> reply) {
  if (reply[3] == kAddrV4) {
    asio::ip::address_v4::bytes_type b;
    std::copy_n(&reply[4], b.size(), b.begin());
    return TargetAddress(SocketAddress(asio::ip::address_v4(b), get_port(&reply[8])));
  }
  if (reply[3] == kAddrV6) {
    asio::ip::address_v6::bytes_type b;
    std::copy_n(&reply[4], b.size(), b.begin());
    return TargetAddress(SocketAddress(asio::ip::address_v6(b), get_port(&reply[20])));
  }
  const std::string_view host(reinterpret_cast<const char*>(&reply[5]), reply[4]);
  if (!utf8::is_valid(host)) return Unexpected(SocksError::invalid_target_address("not a valid UTF-8 string"));
  return TargetAddress(TargetAddress::Domain{std::string(host), get_port(&reply[5 + reply[4]])});
}

namespace {

using Outcome = Expected<void, SocksError>;

// Moves all of `buf` with `step` (one read_some or write_some); a step that moves nothing
// fails with `short_error`.
template <class Span, class Step>
asio::awaitable<Outcome> move_all(Span buf, Step step, ErrorKind short_kind, const char* short_text) {
  for (std::size_t done = 0; done < buf.size();) {
    Result<std::size_t> n = co_await step(buf.subspan(done));
    if (!n.has_value()) co_return Unexpected(SocksError::io(std::move(n).error()));
    if (*n == 0) co_return Unexpected(SocksError::io(Error::io(short_kind, short_text)));
    done += *n;
  }
  co_return Outcome{};
}

asio::awaitable<Outcome> read_exact(stream::ByteStream& s, std::span<std::uint8_t> buf) {
  return move_all(buf, [&s](std::span<std::uint8_t> b) { return s.read_some(b); }, ErrorKind::UnexpectedEof,
                  "early eof");
}

asio::awaitable<Outcome> write_all(stream::ByteStream& s, std::span<const std::uint8_t> buf) {
  return move_all(buf, [&s](std::span<const std::uint8_t> b) { return s.write_some(b); }, ErrorKind::WriteZero,
                  "failed to write whole buffer");
}

// The exchange on a borrowed stream; gives the bound address.
asio::awaitable<Expected<TargetAddress, SocksError>> exchange(stream::ByteStream& s, const TargetAddress& target,
                                                             const std::optional<SocksCredentials>& credentials,
                                                             std::uint8_t command) {
  // A longer host cannot be written into the request; parse_socks_target never makes one.
  if (const TargetAddress::Domain* d = target.domain(); d && d->host.size() > 255)
    co_return Unexpected(SocksError::invalid_target_address("overlong domain"));
  if (credentials) {
    if (auto ok = check_credentials(*credentials); !ok) co_return Unexpected(std::move(ok).error());
  }
  Buffer buf{};
  const auto part = [&buf](std::size_t from, std::size_t to) { return std::span(buf).subspan(from, to - from); };
  const auto first2 = [&buf] { return std::span<const std::uint8_t, 2>(buf.data(), 2); };

  std::size_t len = greeting(buf, credentials.has_value());
  if (auto ok = co_await write_all(s, part(0, len)); !ok) co_return Unexpected(std::move(ok).error());
  if (auto ok = co_await read_exact(s, part(0, 2)); !ok) co_return Unexpected(std::move(ok).error());
  Expected<Method, SocksError> method = check_method_reply(first2(), credentials.has_value());
  if (!method) co_return Unexpected(std::move(method).error());

  if (*method == Method::Password) {
    len = password_request(buf, *credentials);
    if (auto ok = co_await write_all(s, part(0, len)); !ok) co_return Unexpected(std::move(ok).error());
    if (auto ok = co_await read_exact(s, part(0, 2)); !ok) co_return Unexpected(std::move(ok).error());
    if (auto ok = check_password_reply(first2()); !ok) co_return Unexpected(std::move(ok).error());
  }

  len = connect_request(buf, command, target);
  if (auto ok = co_await write_all(s, part(0, len)); !ok) co_return Unexpected(std::move(ok).error());
  if (auto ok = co_await read_exact(s, part(0, 4)); !ok) co_return Unexpected(std::move(ok).error());
  Expected<std::uint8_t, SocksError> address_type =
      check_reply_header(std::span<const std::uint8_t, 4>(buf.data(), 4));
  if (!address_type) co_return Unexpected(std::move(address_type).error());
  std::size_t have = 4;
  if (*address_type == kAddrDomain) {
    if (auto ok = co_await read_exact(s, part(4, 5)); !ok) co_return Unexpected(std::move(ok).error());
    have = 5;
  }
  const std::size_t whole = reply_length(*address_type, buf[4]);
  if (auto ok = co_await read_exact(s, part(have, whole)); !ok) co_return Unexpected(std::move(ok).error());
  co_return bound_address(part(0, whole));
}

}  // namespace

}  // namespace socks5

asio::awaitable<Expected<Socks5Tunnel, SocksError>> socks5_handshake(stream::ByteStreamPtr stream,
                                                                    TargetAddress target,
                                                                    std::optional<SocksCredentials> credentials,
                                                                    std::uint8_t command) {
  Expected<TargetAddress, SocksError> bound = co_await socks5::exchange(*stream, target, credentials, command);
  if (!bound) co_return Unexpected(std::move(bound).error());
  co_return Socks5Tunnel{std::move(stream), std::move(*bound)};
}

asio::awaitable<Expected<Socks5Tunnel, SocksError>> socks5_connect(stream::ByteStreamPtr stream,
                                                                  TargetAddress target) {
  co_return co_await socks5_handshake(std::move(stream), std::move(target), std::nullopt, kSocksConnect);
}

asio::awaitable<Expected<Socks5Tunnel, SocksError>> socks5_connect_with_password(stream::ByteStreamPtr stream,
                                                                                TargetAddress target,
                                                                                std::string username,
                                                                                std::string password) {
  // Built before the await: g++ 12 mishandles non-trivial temporaries inside co_await operands.
  std::optional<SocksCredentials> credentials(SocksCredentials{std::move(username), std::move(password)});
  co_return co_await socks5_handshake(std::move(stream), std::move(target), std::move(credentials), kSocksConnect);
}

}  // namespace zeb_common::proxy

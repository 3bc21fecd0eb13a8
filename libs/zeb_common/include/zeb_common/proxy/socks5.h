// SOCKS5 client (method selection, CONNECT request and reply; username/password
// sub-negotiation when credentials are configured) over a connection that is already open to
// the proxy, and the target of every proxy connection with its text parser.
//
// The exchange runs over any asynchronous byte stream of the transport (stream.h) on the
// caller's runtime. It logs nothing and has no time limit of its own: the caller bounds it
// (with_timeout).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/expected.h"
#include "zeb_common/stream.h"
#include "zeb_common/tcp.h"

namespace zeb_common::proxy {

using SocketAddress = tcp::Endpoint;

// Debug form of an I/O error inside a protocol error: Error { kind: K, message: "text" }.
std::string io_error_debug(const Error& error);

// Where a tunnel leads: an IP socket address, or a host name of at most 255 bytes with a port.
class TargetAddress {
 public:
  struct Domain {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const Domain&, const Domain&) = default;
  };

  TargetAddress(SocketAddress ip) : value_(std::move(ip)) {}
  TargetAddress(Domain domain) : value_(std::move(domain)) {}

  // The socket address of an Ip target, else null.
  const SocketAddress* ip() const { return std::get_if<SocketAddress>(&value_); }
  // The host and port of a Domain target, else null.
  const Domain* domain() const { return std::get_if<Domain>(&value_); }

  // (host, port) as an HTTP CONNECT request names them: a Domain's host as it stands, an
  // IPv4 address dotted, an IPv6 address compressed inside square brackets.
  std::pair<std::string, std::uint16_t> host_and_port() const;

  friend bool operator==(const TargetAddress&, const TargetAddress&) = default;

 private:
  std::variant<SocketAddress, Domain> value_;
};

std::ostream& operator<<(std::ostream& os, const TargetAddress& target);

// The error of a SOCKS5 exchange or of parse_socks_target. message() is the fixed display
// text of the kind; debug() is the kind's name with the payload's debug form in parentheses.
class SocksError {
 public:
  enum class Kind : std::uint8_t {
    Io,
    InvalidTargetAddress,
    ProxyServerUnreachable,
    InvalidResponseVersion,
    NoAcceptableAuthMethods,
    UnknownAuthMethod,
    GeneralSocksServerFailure,
    ConnectionNotAllowedByRuleset,
    NetworkUnreachable,
    HostUnreachable,
    ConnectionRefused,
    TtlExpired,
    CommandNotSupported,
    AddressTypeNotSupported,
    UnknownError,
    InvalidReservedByte,
    UnknownAddressType,
    InvalidAuthValues,
    PasswordAuthFailure,
    AuthorizationRequired,
  };

  // A kind without payload (not Io, InvalidTargetAddress, InvalidAuthValues,
  // PasswordAuthFailure).
  explicit SocksError(Kind kind) : kind_(kind) {}
  // UnknownError; result types need a default value.
  SocksError() : kind_(Kind::UnknownError) {}
  static SocksError io(Error error);
  static SocksError invalid_target_address(std::string_view text);
  static SocksError invalid_auth_values(std::string_view text);
  static SocksError password_auth_failure(std::uint8_t status);

  Kind kind() const { return kind_; }
  // The I/O error of kind Io (an empty error otherwise).
  const Error& io_error() const { return io_; }
  // The fixed text of InvalidTargetAddress and InvalidAuthValues (empty otherwise).
  std::string_view text() const { return text_; }
  // The proxy's status byte of PasswordAuthFailure (0 otherwise).
  std::uint8_t status() const { return status_; }

  std::string message() const;
  std::string debug() const;
  // The general error value: this error's message; an Io error keeps its I/O kind.
  Error to_error() const;

  friend bool operator==(const SocksError&, const SocksError&) = default;

 private:
  SocksError(Kind kind, std::string text, std::uint8_t status) : kind_(kind), text_(std::move(text)), status_(status) {}

  Kind kind_;
  Error io_;
  std::string text_;
  std::uint8_t status_ = 0;
};

std::ostream& operator<<(std::ostream& os, const SocksError& e);

// Name of a kind as the debug form writes it ("ConnectionRefused", ...).
std::string_view socks_error_kind_name(SocksError::Kind kind);

// Reads "a.b.c.d:port" or "[v6]:port" as an Ip target; otherwise splits at the last ':' into a
// host of at most 255 bytes ("overlong domain") and a decimal port of at most 65535 with an
// optional leading '+' ("invalid address format" when missing or bad). The host may be empty.
Expected<TargetAddress, SocksError> parse_socks_target(std::string_view text);

// The SOCKS command of a CONNECT request, the only one this client sends.
inline constexpr std::uint8_t kSocksConnect = 0x01;

struct SocksCredentials {
  std::string username;
  std::string password;
};

// The result of a successful exchange: the stream, now a tunnel to the target, and the bound
// address of the proxy's reply. Nothing sent after the reply has been read from the stream.
struct Socks5Tunnel {
  stream::ByteStreamPtr stream;
  TargetAddress bound;
};

namespace socks5 {

// The one buffer of an exchange: large enough for the longest username/password message.
using Buffer = std::array<std::uint8_t, 513>;

// Both lengths 1 to 255 bytes, the user name checked first.
Expected<void, SocksError> check_credentials(const SocksCredentials& credentials);

// The messages, built at the start of `buf`; each returns its length.
// Method selection: 05 01 00, or 05 02 00 02 when credentials are offered.
std::size_t greeting(Buffer& buf, bool offer_password);
// RFC 1929 request: 01, user length, user, password length, password (lengths checked).
std::size_t password_request(Buffer& buf, const SocksCredentials& credentials);
// Request: 05 command 00, then 03 len host | 01 v4 | 04 v6, then the port big-endian.
// A Domain host must be at most 255 bytes (parse_socks_target sees to it).
std::size_t connect_request(Buffer& buf, std::uint8_t command, const TargetAddress& target);

enum class Method : std::uint8_t { NoAuth, Password };
// The method answer: version, then the chosen method against what was offered.
Expected<Method, SocksError> check_method_reply(std::span<const std::uint8_t, 2> reply, bool offered_password);
// The RFC 1929 answer: version 01, then status 00.
Expected<void, SocksError> check_password_reply(std::span<const std::uint8_t, 2> reply);
// The first four reply bytes (version, reply code, reserved, address type), examined in the
// order version, reserved byte, reply code, address type. Gives the address type (01, 03, 04).
Expected<std::uint8_t, SocksError> check_reply_header(std::span<const std::uint8_t, 4> header);
// The whole reply length for an address type that passed check_reply_header; a domain (03)
// needs its length byte, the fifth of the reply.
std::size_t reply_length(std::uint8_t address_type, std::uint8_t domain_length);
// The bound address of a whole reply whose header passed check_reply_header.
Expected<TargetAddress, SocksError> bound_address(std::span<const std::uint8_t> reply);

}  // namespace socks5

// The whole exchange over `stream` (owned; dropped on failure): credentials checked before
// any byte is sent, method selection (a 00 answer skips the sub-negotiation even after a
// password offer), the optional sub-negotiation, the request with `command`, the reply. A read
// that ends early fails with Io "early eof" (kind UnexpectedEof); a write the stream takes
// nothing of, with Io of kind WriteZero.
boost::asio::awaitable<Expected<Socks5Tunnel, SocksError>> socks5_handshake(
    stream::ByteStreamPtr stream, TargetAddress target, std::optional<SocksCredentials> credentials,
    std::uint8_t command);

// The exchange without authentication.
boost::asio::awaitable<Expected<Socks5Tunnel, SocksError>> socks5_connect(stream::ByteStreamPtr stream,
                                                                         TargetAddress target);

// The exchange offering username/password authentication (each 1 to 255 bytes).
boost::asio::awaitable<Expected<Socks5Tunnel, SocksError>> socks5_connect_with_password(
    stream::ByteStreamPtr stream, TargetAddress target, std::string username, std::string password);

}  // namespace zeb_common::proxy

template <>
struct fmt::formatter<zeb_common::proxy::SocksError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zeb_common::proxy::SocksError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

// Plays any bytes as a SOCKS5 proxy's answers (method choice, password answer, reply),
// delivered in reads of a chosen size, and checks that the exchange ends only in the
// client's own errors, or in success with a bound address taken from a well-formed reply.
//
// Input layout: byte 0 = options (bit 0 offer credentials, bit 1 an IPv6 target, bit 2 a
// domain target), byte 1 = read size - 1 (mod 32), the rest = the proxy's bytes.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "memory_byte_stream.h"
#include "zeb_common/proxy/socks5.h"

namespace {

using namespace zeb_common::proxy;
namespace asio = boost::asio;
using Outcome = zeb_common::Expected<Socks5Tunnel, SocksError>;

void check(bool ok) {
  if (!ok) std::abort();
}

asio::awaitable<void> exchange(zeb_common::stream::ByteStreamPtr stream, TargetAddress target,
                               std::optional<SocksCredentials> credentials, std::optional<Outcome>& out) {
  out.emplace(co_await socks5_handshake(std::move(stream), std::move(target), std::move(credentials), kSocksConnect));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t options = data[0];
  const std::size_t chunk = data[1] % 32 + 1;
  const std::span<const std::uint8_t> replies(data + 2, size - 2);

  std::optional<SocksCredentials> credentials;
  if (options & 1) credentials = SocksCredentials{"user", "password"};
  TargetAddress target = SocketAddress(asio::ip::make_address("192.0.2.10"), 21116);
  if (options & 2) target = SocketAddress(asio::ip::make_address("2001:db8::1"), 21116);
  if (options & 4) target = TargetAddress::Domain{"rendezvous-host", 21116};

  asio::io_context io;
  std::optional<Outcome> out;
  asio::co_spawn(io,
                 exchange(std::make_unique<MemoryByteStream>(io.get_executor(), replies, chunk), target, credentials, out),
                 asio::detached);
  io.run();
  check(out.has_value());
  if (out->has_value()) {
    // The method answer, perhaps the password answer, then a reply of at least 7 bytes (an
    // empty bound domain).
    check(replies.size() >= 9);
    check(replies[0] == 5 && (replies[1] == 0 || (replies[1] == 2 && credentials)));
    return 0;
  }
  using K = SocksError::Kind;
  const SocksError& e = out->error();
  switch (e.kind()) {
    case K::Io:
      check(e.io_error().kind() == zeb_common::ErrorKind::UnexpectedEof && e.message() == "early eof");
      break;
    case K::InvalidTargetAddress: check(e.text() == "not a valid UTF-8 string"); break;
    case K::AuthorizationRequired: check(!credentials); break;
    case K::PasswordAuthFailure: check(credentials && e.status() != 0); break;
    case K::InvalidAuthValues:
    case K::ProxyServerUnreachable: check(false); break;
    default: break;
  }
  return 0;
}

// Plays any bytes as an HTTP proxy's answer to CONNECT, delivered in reads of a chosen size,
// and checks that the exchange ends in success only for a complete 200 header, and otherwise
// only in the reply reader's own errors. The reply parser alone gets the same bytes too.
//
// Input layout: byte 0 = read size - 1 (mod 64), the rest = the proxy's bytes.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "memory_byte_stream.h"
#include "zeb_common/proxy.h"

namespace {

using namespace zeb_common::proxy;
namespace asio = boost::asio;
using Outcome = zeb_common::Expected<zeb_common::stream::ByteStreamPtr, ProxyError>;

void check(bool ok) {
  if (!ok) std::abort();
}

asio::awaitable<void> exchange(zeb_common::stream::ByteStreamPtr stream, std::optional<Outcome>& out) {
  ProxyEndpoint endpoint;
  endpoint.kind = ProxyKind::Http;
  endpoint.host_port = "proxy";
  endpoint.credentials = std::make_pair("user", "pass");
  TargetAddress target = TargetAddress::Domain{"target", 21116};
  out.emplace(co_await http_connect_tunnel(std::move(stream), endpoint, target));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = data[0] % 64 + 1;
  const std::span<const std::uint8_t> reply(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(reply.data()), reply.size());

  auto parsed = parse_connect_reply(text);
  if (parsed) check(*parsed <= 999);
  else check(parsed.error().kind() == ProxyError::Kind::HttpParseError || parsed.error().kind() == ProxyError::Kind::NoHttpCode);

  asio::io_context io;
  std::optional<Outcome> out;
  asio::co_spawn(io, exchange(std::make_unique<MemoryByteStream>(io.get_executor(), reply, chunk), out), asio::detached);
  io.run();
  check(out.has_value());
  const std::size_t end = text.find("\r\n\r\n");
  if (out->has_value()) {
    // Success needs a whole header within the limit that reads as a 200 reply.
    check(end != std::string_view::npos && end + 4 <= kMaxConnectReplyHeader);
    check(parse_connect_reply(text.substr(0, end + 4)) == zeb_common::Expected<std::uint16_t, ProxyError>(200));
    return 0;
  }
  using K = ProxyError::Kind;
  const ProxyError& e = out->error();
  switch (e.kind()) {
    case K::IoError: check(e.io_error().kind() == zeb_common::ErrorKind::InvalidData); break;
    case K::MaximumResponseHeaderLengthExceeded: check(e.number() == kMaxConnectReplyHeader + 1); break;
    case K::EndOfFile: check(end == std::string_view::npos); break;
    case K::HttpCode200: check(e.number() != 200); break;
    case K::HttpParseError:
    case K::NoHttpCode: break;
    default: check(false);
  }
  return 0;
}

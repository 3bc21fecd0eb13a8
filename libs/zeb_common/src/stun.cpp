#include "zeb_common/stun.h"

#include <sodium.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "zeb_common/stream.h"

namespace zeb_common::stun {

namespace asio = boost::asio;
using asio::ip::udp;
using stream::io_error;
using stream::is_deadline_elapsed;
using stream::with_timeout;

namespace {

constexpr std::uint32_t MAGIC_COOKIE = 0x2112A442;
constexpr std::uint16_t BINDING_REQUEST = 0x0001;
constexpr std::uint16_t BINDING_SUCCESS = 0x0101;
constexpr std::uint16_t BINDING_ERROR = 0x0111;
constexpr std::uint16_t ATTR_MAPPED_ADDRESS = 0x0001;
constexpr std::uint16_t ATTR_ERROR_CODE = 0x0009;
constexpr std::uint16_t ATTR_XOR_MAPPED_ADDRESS = 0x0020;
constexpr std::uint16_t ATTR_SOFTWARE = 0x8022;
constexpr std::size_t HEADER = 20;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The address of a (XOR-)MAPPED-ADDRESS value; `xor_key` is the cookie and the
// transaction id (the 16 header bytes from offset 4), or nullptr for the plain form.
std::optional<udp::endpoint> read_address(std::span<const std::uint8_t> v, const std::uint8_t* xor_key) {
  if (v.size() < 4) return std::nullopt;
  std::uint16_t port = be16(&v[2]);
  if (xor_key) port ^= be16(xor_key);
  if (v[1] == 0x01 && v.size() == 8) {
    asio::ip::address_v4::bytes_type b;
    for (std::size_t i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v[4 + i] ^ (xor_key ? xor_key[i] : 0));
    return udp::endpoint(asio::ip::address_v4(b), port);
  }
  if (v[1] == 0x02 && v.size() == 20) {
    asio::ip::address_v6::bytes_type b;
    for (std::size_t i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(v[4 + i] ^ (xor_key ? xor_key[i] : 0));
    return udp::endpoint(asio::ip::address_v6(b), port);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::uint8_t> binding_request(const TransactionId& id, std::string_view software) {
  software = software.substr(0, 763);
  const std::size_t padded = (software.size() + 3) / 4 * 4;
  std::vector<std::uint8_t> out;
  out.reserve(HEADER + 4 + padded);
  put16(out, BINDING_REQUEST);
  put16(out, static_cast<std::uint16_t>(4 + padded));
  put16(out, MAGIC_COOKIE >> 16);
  put16(out, MAGIC_COOKIE & 0xFFFF);
  out.insert(out.end(), id.begin(), id.end());
  put16(out, ATTR_SOFTWARE);
  put16(out, static_cast<std::uint16_t>(software.size()));
  out.insert(out.end(), software.begin(), software.end());
  out.resize(HEADER + 4 + padded, 0);
  return out;
}

std::string endpoint_text(const udp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

TransactionId random_transaction_id() {
  TransactionId id;
  randombytes_buf(id.data(), id.size());
  return id;
}

Result<udp::endpoint> read_binding_response(std::span<const std::uint8_t> msg, const TransactionId& id) {
  if (msg.size() < HEADER) return fail("STUN message too short");
  const std::uint16_t type = be16(&msg[0]);
  const std::size_t length = be16(&msg[2]);
  if ((type & 0xC000) != 0 || length % 4 != 0 || length != msg.size() - HEADER)
    return fail("not a well-formed STUN message");
  if (be16(&msg[4]) != (MAGIC_COOKIE >> 16) || be16(&msg[6]) != (MAGIC_COOKIE & 0xFFFF))
    return fail("STUN magic cookie missing");
  if (!std::equal(id.begin(), id.end(), msg.begin() + 8)) return fail("STUN transaction id mismatch");
  if (type != BINDING_SUCCESS && type != BINDING_ERROR) return fail("not a STUN Binding response");

  std::optional<udp::endpoint> xor_mapped, mapped;
  int error_code = -1;
  for (std::size_t at = HEADER; at < msg.size();) {
    if (msg.size() - at < 4) return fail("truncated STUN attribute");
    const std::uint16_t attr = be16(&msg[at]);
    const std::size_t len = be16(&msg[at + 2]);
    if (msg.size() - at - 4 < len) return fail("truncated STUN attribute");
    auto value = msg.subspan(at + 4, len);
    if (attr == ATTR_XOR_MAPPED_ADDRESS && !xor_mapped) {
      xor_mapped = read_address(value, &msg[4]);
    } else if (attr == ATTR_MAPPED_ADDRESS && !mapped) {
      mapped = read_address(value, nullptr);
    } else if (attr == ATTR_ERROR_CODE && len >= 4) {
      error_code = (value[2] & 0x07) * 100 + value[3];
    }
    at += 4 + (len + 3) / 4 * 4;
  }
  if (type == BINDING_ERROR) return fail(fmt::format("STUN Binding error response {}", error_code));
  if (xor_mapped) return *xor_mapped;
  if (mapped) return *mapped;
  return fail("STUN response without a mapped address");
}

namespace {

// Waits for the response to `id` from `server`, ignoring everything else.
asio::awaitable<Result<udp::endpoint>> receive_response(udp::socket& socket, const udp::endpoint& server,
                                                        const TransactionId& id) {
  std::array<std::uint8_t, 1500> buf;
  for (;;) {
    udp::endpoint from;
    boost::system::error_code ec;
    const std::size_t n =
        co_await socket.async_receive_from(asio::buffer(buf), from, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec == asio::error::connection_refused) continue;  // an ICMP answer to an earlier send
    if (ec) co_return Unexpected<Error>(io_error(ec));
    if (from != server) continue;
    auto answer = read_binding_response(std::span(buf.data(), n), id);
    if (answer) co_return answer;
    if (answer.error().message().starts_with("STUN Binding error response")) co_return answer;
  }
}

asio::awaitable<Result<udp::endpoint>> exchange(udp::socket& socket, udp::endpoint server, Timing timing) {
  const TransactionId id = random_transaction_id();
  const std::vector<std::uint8_t> request = binding_request(id);
  for (;;) {
    boost::system::error_code ec;
    co_await socket.async_send_to(asio::buffer(request), server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec) co_return Unexpected<Error>(io_error(ec));
    auto answer = co_await with_timeout<udp::endpoint>(static_cast<std::uint64_t>(timing.resend.count()),
                                                       receive_response(socket, server, id));
    if (answer || !is_deadline_elapsed(answer.error())) co_return answer;
  }
}

}  // namespace

asio::awaitable<Result<udp::endpoint>> binding(udp::socket& socket, udp::endpoint server, Timing timing) {
  co_return co_await with_timeout<udp::endpoint>(static_cast<std::uint64_t>(timing.limit.count()),
                                                 exchange(socket, server, timing));
}

}  // namespace zeb_common::stun

// A minimal STUN client (RFC 5389): the Binding request and the mapped address of its
// success response. No authentication, no FINGERPRINT: the public-address probes need
// only the address a server saw.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zeb_common::stun {

using TransactionId = std::array<std::uint8_t, 12>;

// The SOFTWARE attribute sent with every request.
inline constexpr std::string_view SOFTWARE = "Vantrel";

// A Binding request (class request, method Binding) with the magic cookie, `id` and one
// SOFTWARE attribute holding `software` (at most 763 bytes, padded with zeros to 4).
std::vector<std::uint8_t> binding_request(const TransactionId& id, std::string_view software = SOFTWARE);

// A fresh random transaction id.
TransactionId random_transaction_id();

// Reads a Binding success response to the request with `id`: the address of its
// XOR-MAPPED-ADDRESS attribute, else that of its MAPPED-ADDRESS attribute. Fails on a
// message that is not a well-formed STUN message, not a Binding success response (an
// error response fails with its code), carries another transaction id, or has neither
// address attribute. Never throws; reads only within `msg`.
Result<boost::asio::ip::udp::endpoint> read_binding_response(std::span<const std::uint8_t> msg,
                                                             const TransactionId& id);

// The standard socket-address text: "a.b.c.d:port", or "[v6 text]:port".
std::string endpoint_text(const boost::asio::ip::udp::endpoint& ep);

struct Timing {
  std::chrono::milliseconds resend{1000};  // the request is sent again after this long
  std::chrono::milliseconds limit{10000};  // the exchange gives up after this long
};

// Sends a Binding request from `socket` to `server` and waits for its response, sending
// the request again every `timing.resend` and failing with the deadline error of
// with_timeout after `timing.limit`. Datagrams from other senders and messages that are
// not a response to this request are ignored. Yields the mapped address of the response.
boost::asio::awaitable<Result<boost::asio::ip::udp::endpoint>> binding(boost::asio::ip::udp::socket& socket,
                                                                       boost::asio::ip::udp::endpoint server,
                                                                       Timing timing = {});

}  // namespace zeb_common::stun

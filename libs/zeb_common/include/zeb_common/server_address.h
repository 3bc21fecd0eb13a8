// Text rules for server addresses ("host:port", "1.2.3.4:21116", "[2001:db8::1]:21116")
// applied before a connection is opened. All are pure functions of their input (and, for
// websocket_address, of the settings it reads); none fails: what they cannot interpret
// comes back unchanged.
//
// Two patterns decide what an address is, each matched against the whole text:
//  - IPv6: a bare literal of hexadecimal groups of 1 to 4 digits joined by one or two
//    colons (no brackets, no port), or such a literal in brackets followed by ":" and
//    decimal digits. A literal must begin with a group, so "::1" and "[::1]:21116" are not
//    IPv6 literals here, while a single-label host of hexadecimal letters with a port of
//    at most four digits ("cafe:8080") is one.
//  - IPv4: a dotted quad of values 0 to 255, optionally followed by ":" and digits.
//
// Host-port split: an IPv6 literal without brackets has no port; a bracketed one is cut at
// "]:" and its host keeps the brackets. Any other text is cut at ":"; it must hold exactly
// one. The port is read as a signed 32-bit decimal integer (a leading "+" or "-" allowed)
// and must be above 0; no upper bound of 65535 applies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zeb_common::server_address {

struct HostPort {
  std::string host;
  std::int32_t port = 0;
  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// The host-port split of `address`; none when it has no valid port.
std::optional<HostPort> port_of_address(std::string_view address);

// `address` with its port moved by `offset`, written as computed (no range check, so
// ("host:1", -1) gives "host:0" and a port near the top of the 32-bit range may come out
// above it); the input unchanged when it has no valid port.
std::string shift_port(std::string_view address, std::int32_t offset);

// `host` with the rendezvous port 21116 added when it carries none: "[" + literal +
// "]:21116" for a bare IPv6 literal, host + ":21116" for a text without ":"; anything
// else unchanged.
std::string add_default_port(std::string_view host);

// What websocket_address reads from the settings.
struct WebsocketSettings {
  std::string allow_websocket;    // option "allow-websocket"; on only when exactly "Y"
  std::string api_server;         // option "api-server"; "https..." selects secure WebSockets
  std::string rendezvous_server;  // the rendezvous server in use (get_rendezvous_server)
};

// The settings websocket_address uses, read now.
WebsocketSettings current_websocket_settings();

// The address to connect to for `address`. Unchanged unless WebSocket transport is on;
// then unchanged too for a text already beginning with "ws://" or "wss://" and for one
// without a valid port. Otherwise, with R the rendezvous port (that of the rendezvous
// server, else 21116) and p the address's port, the WebSocket port is p + 3 when p = R - 1
// and p + 2 otherwise (computed without overflow), and:
//  - an IPv4 or IPv6 literal gives "ws://" + host + ":" + WebSocket port;
//  - a host name gives scheme + "://" + host + path, scheme "wss" when the API server
//    begins with "https" and "ws" otherwise, path "/ws/id" when p is R or R - 1 and
//    "/ws/relay" otherwise; the port is left out.
std::string websocket_address(std::string_view address, const WebsocketSettings& settings);

// websocket_address under current_websocket_settings().
std::string websocket_address(std::string_view address);

}  // namespace zeb_common::server_address

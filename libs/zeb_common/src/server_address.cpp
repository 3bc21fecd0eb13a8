#include "zeb_common/server_address.h"

#include <re2/re2.h>

#include <charconv>
#include <vector>

#include "zeb_common/config/config.h"
#include "zeb_common/config/options.h"
#include "zeb_common/config/rendezvous.h"

namespace zeb_common::server_address {

namespace {

const RE2& ipv6_pattern() {
  static const RE2 re(
      R"(^((([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4})|(\[([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4}\]:\d+))$)");
  return re;
}

const RE2& ipv4_pattern() {
  static const RE2 re(
      R"(^(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.)"
      R"((?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(:\d+)?$)");
  return re;
}

bool is_ipv6_literal(std::string_view text) { return RE2::FullMatch(text, ipv6_pattern()); }
bool is_ipv4_literal(std::string_view text) { return RE2::FullMatch(text, ipv4_pattern()); }

// A signed 32-bit decimal integer: an optional sign, then digits only.
std::optional<std::int32_t> read_port_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_all(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + sep.size());
  }
  pieces.push_back(text);
  return pieces;
}

// The split of the host-port rule before the host gets its closing bracket back: the
// text before the separator, the separator ("]:" or ":"), and the port.
struct Split {
  std::string_view first;
  std::string_view separator;
  std::int32_t port;
};

std::optional<Split> split_host_port(std::string_view address) {
  std::string_view separator;
  if (is_ipv6_literal(address)) {
    if (!address.starts_with('[')) return std::nullopt;
    separator = "]:";
  } else if (address.find(':') == std::string_view::npos) {
    return std::nullopt;
  } else {
    separator = ":";
  }
  const std::vector<std::string_view> pieces = split_all(address, separator);
  if (pieces.size() != 2) return std::nullopt;
  const std::optional<std::int32_t> port = read_port_number(pieces[1]);
  if (!port || *port <= 0) return std::nullopt;
  return Split{pieces[0], separator, *port};
}

std::string host_of(const Split& split) {
  std::string host(split.first);
  if (split.separator == "]:") host += ']';
  return host;
}

}  // namespace

std::optional<HostPort> port_of_address(std::string_view address) {
  const std::optional<Split> split = split_host_port(address);
  if (!split) return std::nullopt;
  return HostPort{host_of(*split), split->port};
}

std::string shift_port(std::string_view address, std::int32_t offset) {
  const std::optional<Split> split = split_host_port(address);
  if (!split) return std::string(address);
  // In 64 bits, so that no sum overflows; written as computed.
  const std::int64_t shifted = std::int64_t{split->port} + offset;
  std::string out(split->first);
  out += split->separator;
  out += std::to_string(shifted);
  return out;
}

std::string add_default_port(std::string_view host) {
  const std::string port = std::to_string(config::RENDEZVOUS_PORT);
  if (is_ipv6_literal(host)) {
    if (host.starts_with('[')) return std::string(host);
    return "[" + std::string(host) + "]:" + port;
  }
  if (host.find(':') != std::string_view::npos) return std::string(host);
  return std::string(host) + ":" + port;
}

WebsocketSettings current_websocket_settings() {
  return WebsocketSettings{config::Config::get_option("allow-websocket"), config::Config::get_option("api-server"),
                           config::get_rendezvous_server()};
}

std::string websocket_address(std::string_view address, const WebsocketSettings& settings) {
  if (!config::option_is_on(settings.allow_websocket)) return std::string(address);
  if (address.empty()) return {};
  if (address.starts_with("ws://") || address.starts_with("wss://")) return std::string(address);
  const std::optional<HostPort> target = port_of_address(address);
  if (!target) return std::string(address);

  const std::optional<HostPort> rendezvous = port_of_address(settings.rendezvous_server);
  const std::int64_t rendezvous_port = rendezvous ? rendezvous->port : std::int64_t{config::RENDEZVOUS_PORT};
  const std::int64_t port = target->port;
  const bool below_rendezvous = port == rendezvous_port - 1;

  if (is_ipv4_literal(address) || is_ipv6_literal(address)) {
    const std::int64_t ws_port = below_rendezvous ? port + 3 : port + 2;
    return "ws://" + target->host + ":" + std::to_string(ws_port);
  }
  const bool id_server = port == rendezvous_port || below_rendezvous;
  const std::string_view scheme = settings.api_server.starts_with("https") ? "wss" : "ws";
  return std::string(scheme) + "://" + target->host + (id_server ? "/ws/id" : "/ws/relay");
}

std::string websocket_address(std::string_view address) {
  return websocket_address(address, current_websocket_settings());
}

}  // namespace zeb_common::server_address

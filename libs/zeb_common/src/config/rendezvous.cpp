#include "zeb_common/config/rendezvous.h"

#include <boost/asio/ip/address_v6.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "base/log.h"

namespace zeb_common::config {

namespace {
constexpr std::string_view kTarget = "zeb_common::config";

std::int32_t stored_serial() {
  Shared<Config2>& c2 = CONFIG2();
  std::shared_lock lock(c2.mutex);
  return c2.value.serial;
}
}  // namespace

std::string_view default_rendezvous_server() { return VANTREL_DEFAULT_RENDEZVOUS_SERVER; }

namespace {

bool is_port(std::string_view text) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int port = std::stoi(std::string(text));
  return port >= 1 && port <= 65535;
}

bool is_host_name(std::string_view text) {
  for (;;) {
    const std::size_t dot = text.find('.');
    const std::string_view label = text.substr(0, dot);
    if (label.empty() || label.size() > 63) return false;
    for (const char c : label) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!allowed) return false;
    }
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

bool is_ipv6(std::string_view text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(std::string(text), ec);
  return !ec;
}

}  // namespace

bool is_valid_rendezvous_server(std::string_view server) {
  if (server.empty() || server.size() > MAX_RENDEZVOUS_SERVER_LENGTH) return false;
  if (server.front() == '[') {
    const std::size_t close = server.find("]:");
    return close != std::string_view::npos && is_ipv6(server.substr(1, close - 1)) && is_port(server.substr(close + 2));
  }
  if (is_ipv6(server)) return true;
  const std::size_t colon = server.find(':');
  if (colon == std::string_view::npos) return is_host_name(server);
  return is_host_name(server.substr(0, colon)) && is_port(server.substr(colon + 1));
}

std::vector<std::string> get_rendezvous_servers() {
  std::string custom = Config::get_option("custom-rendezvous-server");
  if (!custom.empty()) return {custom};
  if (stored_serial() > 3) {
    std::vector<std::string> servers;
    std::string list = Config::get_option("rendezvous-servers");
    std::size_t start = 0;
    for (;;) {
      std::size_t comma = list.find(',', start);
      std::string piece = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (piece.find('.') != std::string::npos) servers.push_back(std::move(piece));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (!servers.empty()) return servers;
  }
  return {std::string(default_rendezvous_server())};
}

std::string get_rendezvous_server() {
  std::string server = Config::get_option("custom-rendezvous-server");
  if (server.empty()) {
    Shared<Config2>& c2 = CONFIG2();
    std::shared_lock lock(c2.mutex);
    server = c2.value.rendezvous_server;
  }
  if (server.empty()) server = get_rendezvous_servers().front();
  if (server.find(':') == std::string::npos) server += fmt::format(":{}", RENDEZVOUS_PORT);
  return server;
}

LatencyTable& RENDEZVOUS_LATENCY() {
  static LatencyTable table;
  return table;
}

void update_rendezvous_latency(std::string_view server, std::int64_t latency) {
  LatencyTable& table = RENDEZVOUS_LATENCY();
  {
    std::lock_guard lock(table.mutex);
    table.latencies.insert_or_assign(std::string(server), latency);
  }
  std::optional<std::string> best;
  {
    std::lock_guard lock(table.mutex);
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
    for (const auto& [host, value] : table.latencies) {
      if (value > 0 && value < lowest) {
        lowest = value;
        best = host;
      }
    }
  }
  if (!best) return;
  Shared<Config2>& c2 = CONFIG2();
  std::unique_lock lock(c2.mutex);
  if (c2.value.rendezvous_server == *best) return;
  if (LOG_ENABLED(log::Level::Debug, kTarget)) {
    LOG_DEBUG(kTarget, "Update rendezvous_server in config to {}", *best);
    std::lock_guard table_lock(table.mutex);
    LOG_DEBUG(kTarget, "{}", table.latencies);
  }
  c2.value.rendezvous_server = std::move(*best);
  Config2::store(c2.value);
}

void reset_rendezvous_latency() {
  LatencyTable& table = RENDEZVOUS_LATENCY();
  std::lock_guard lock(table.mutex);
  table.latencies.clear();
}

}  // namespace zeb_common::config

#include "zeb_common/config/rendezvous.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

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

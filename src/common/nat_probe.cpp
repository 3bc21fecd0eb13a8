#include "common/nat_probe.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/duration_text.h"
#include "base/log.h"
#include "base/thread_body.h"
#include "common/probe_runtime.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/config/rendezvous.h"
#include "zeb_common/rendezvous_messages.h"
#include "zeb_common/server_address.h"
#include "zeb_common/socket_client.h"
#include "zeb_common/tcp.h"

namespace libvantrel::common {

namespace asio = boost::asio;
using zeb_common::Error;
using zeb_common::Result;
using zeb_common::Unexpected;
using zeb_common::config::Config;
using zeb_common::rendezvous_messages::NatTestRequest;
using zeb_common::rendezvous_messages::NatTestResponse;
using zeb_common::rendezvous_messages::NatType;
using zeb_common::rendezvous_messages::RendezvousMessage;
using zeb_common::rendezvous_messages::ServerListUpdate;
namespace socket_client = zeb_common::socket_client;

namespace {

constexpr const char* TARGET = "libvantrel::common";
constexpr std::uint64_t LONGEST_PAUSE_S = 300;

struct Settings {
  std::mutex mutex;
  SocksWsFetcher fetcher;
  NatTestHooks hooks;
};

Settings& settings() {
  static Settings s;
  return s;
}

SocksWsFetcher socks_ws_fetcher() {
  std::lock_guard lock(settings().mutex);
  return settings().fetcher;
}

// Clears NAT_TEST_RUNNING when the thread that set it leaves, however it leaves.
struct RunningFlagGuard {
  RunningFlagGuard() = default;
  RunningFlagGuard(const RunningFlagGuard&) = delete;
  RunningFlagGuard& operator=(const RunningFlagGuard&) = delete;
  ~RunningFlagGuard() { NAT_TEST_RUNNING().store(false); }
};

asio::awaitable<void> fetch_into_settings(SocksWsFetcher fetcher) { co_await fetcher(); }

asio::awaitable<void> attempt_into(std::optional<Result<bool>>* out) { *out = co_await test_nat_once(); }

}  // namespace

std::atomic<bool>& NAT_TEST_RUNNING() {
  static std::atomic<bool> running{false};
  return running;
}

void set_socks_ws_fetcher(SocksWsFetcher fetcher) {
  std::lock_guard lock(settings().mutex);
  settings().fetcher = std::move(fetcher);
}

NatTestHooks nat_test_hooks() {
  std::lock_guard lock(settings().mutex);
  return settings().hooks;
}

void set_nat_test_hooks(NatTestHooks hooks) {
  std::lock_guard lock(settings().mutex);
  settings().hooks = std::move(hooks);
}

namespace {

void nat_test_body() {
  if (NAT_TEST_RUNNING().exchange(true)) return;
  RunningFlagGuard clear_on_exit;

  if (auto fetcher = socks_ws_fetcher()) {
    if (!run_on_own_runtime(fetch_into_settings(std::move(fetcher)))) return;
  }
  if (!is_direct_connection_allowed()) {
    Config::set_nat_type(static_cast<std::int32_t>(NatType::SYMMETRIC));
    return;
  }
  std::uint64_t delay_s = 0;
  for (;;) {
    std::optional<Result<bool>> outcome;
    if (!run_on_own_runtime(attempt_into(&outcome))) return;
    if (outcome && *outcome && **outcome) break;
    if (outcome && !*outcome) LOG_ERROR(TARGET, "test nat: {}", outcome->error().message());
    if (Config::get_nat_type() != static_cast<std::int32_t>(NatType::UNKNOWN_NAT)) break;
    delay_s = std::min(2 * delay_s + 1, LONGEST_PAUSE_S);
    const auto hooks = nat_test_hooks();
    const std::chrono::seconds pause(delay_s);
    if (hooks.sleep) {
      hooks.sleep(pause);
    } else {
      // libstdc++ resumes a sleep that a signal interrupted for the time left.
      std::this_thread::sleep_for(pause);
    }
  }
}

}  // namespace

void nat_test_thread() { zeb_common::run_thread_body(TARGET, "NAT test", nat_test_body); }

void store_server_list(const ServerListUpdate& list, std::string_view from) {
  using zeb_common::config::MAX_RENDEZVOUS_SERVERS;
  std::vector<std::string_view> kept;
  std::size_t invalid = 0;
  for (const std::string& server : list.rendezvous_servers) {
    if (!zeb_common::config::is_valid_rendezvous_server(server)) {
      ++invalid;
    } else if (kept.size() < MAX_RENDEZVOUS_SERVERS) {
      kept.push_back(server);
    }
  }
  const std::size_t total = list.rendezvous_servers.size();
  if (kept.size() < total)
    LOG_WARN(TARGET, "Server list from {}: kept {} of {} servers, dropped {} invalid and {} beyond the limit of {}", from,
             kept.size(), total, invalid, total - invalid - kept.size(), MAX_RENDEZVOUS_SERVERS);
  Config::set_option("rendezvous-servers", fmt::format("{}", fmt::join(kept, ",")));
  Config::set_serial(list.serial);
}

asio::awaitable<Result<bool>> test_nat_once() {
  LOG_INFO(TARGET, "Testing nat ...");
  NatTestHooks hooks = nat_test_hooks();
  if (!hooks.now) hooks.now = [] { return std::chrono::steady_clock::now(); };
  const auto start = hooks.now();
  const std::string first = zeb_common::config::get_rendezvous_server();
  const std::array<std::string, 2> servers{first, zeb_common::server_address::shift_port(first, -1)};
  RendezvousMessage request;
  NatTestRequest nat_request;
  nat_request.serial = Config::get_serial();
  request.body = std::move(nat_request);

  std::array<std::int32_t, 2> ports{0, 0};
  std::optional<socket_client::SocketAddress> local;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    auto stream = co_await socket_client::connect_tcp_or_proxy(servers[i], local, hooks.connect_timeout_ms);
    if (!stream) co_return Unexpected<Error>(std::move(stream.error()));
    if (i == 0) {
      local = stream->local_address();
      Config::set_option("local-ip-addr", zeb_common::tcp::ip_text(local->address()));
    }
    auto sent = co_await stream->send_message(request);
    if (!sent) co_return Unexpected<Error>(std::move(sent.error()));
    auto reply = co_await socket_client::read_rendezvous_message(*stream, hooks.read_timeout_ms);
    if (!reply) break;
    if (const auto* response = std::get_if<NatTestResponse>(&reply->body)) {
      LOG_DEBUG(TARGET, "Got nat response from {}: port={}", servers[i], response->port);
      ports[i] = response->port;
      if (response->server_list) store_server_list(*response->server_list, servers[i]);
    }
    // The stream is dropped here, so the first connection is closed before the second opens.
  }

  if (ports[0] <= 0 || ports[1] <= 0) co_return false;
  const NatType type = ports[0] == ports[1] ? NatType::ASYMMETRIC : NatType::SYMMETRIC;
  Config::set_nat_type(static_cast<std::int32_t>(type));
  LOG_INFO(TARGET, "Tested nat type: {} in {}", zeb_common::rendezvous_messages::nat_type_name(type),
           zeb_common::duration_text(hooks.now() - start));
  co_return true;
}

}  // namespace libvantrel::common

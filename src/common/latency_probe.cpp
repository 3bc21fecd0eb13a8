#include "common/latency_probe.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/thread_body.h"
#include "common/probe_runtime.h"
#include "zeb_common/server_address.h"

namespace libvantrel::common {

namespace asio = boost::asio;
namespace socket_client = zeb_common::socket_client;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* TARGET = "libvantrel::common";

struct Settings {
  std::mutex mutex;
  LatencyTestHooks hooks;
};

Settings& settings() {
  static Settings s;
  return s;
}

LatencyTestHooks latency_test_hooks() {
  LatencyTestHooks hooks;
  {
    std::lock_guard lock(settings().mutex);
    hooks = settings().hooks;
  }
  if (!hooks.connect) hooks.connect = socket_client::open_net_stream;
  if (!hooks.now) hooks.now = [] { return Clock::now(); };
  return hooks;
}

}  // namespace

void set_latency_test_hooks(LatencyTestHooks hooks) {
  std::lock_guard lock(settings().mutex);
  settings().hooks = std::move(hooks);
}

void latency_test_thread() {
  zeb_common::run_thread_body(TARGET, "latency test", [] { run_on_own_runtime(test_rendezvous_latency()); });
}

asio::awaitable<void> test_rendezvous_latency() {
  using zeb_common::config::MAX_RENDEZVOUS_SERVERS;
  auto servers = zeb_common::config::get_rendezvous_servers();
  if (servers.size() < 2) co_return;
  if (servers.size() > MAX_RENDEZVOUS_SERVERS) {
    LOG_WARN(TARGET, "Latency test: probing the first {} of {} rendezvous servers", MAX_RENDEZVOUS_SERVERS, servers.size());
    servers.resize(MAX_RENDEZVOUS_SERVERS);
  }
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, probe_rendezvous_server(std::string()), asio::deferred));
  std::vector<Op> probes;
  for (const auto& server : servers) probes.push_back(asio::co_spawn(ex, probe_rendezvous_server(server), asio::deferred));
  // Every probe runs to its end; what a probe throws is dropped with its task.
  co_await asio::experimental::make_parallel_group(std::move(probes))
      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  zeb_common::config::reset_rendezvous_latency();
}

asio::awaitable<void> probe_rendezvous_server(std::string server) {
  const LatencyTestHooks hooks = latency_test_hooks();
  const auto start = hooks.now();
  const std::string target = zeb_common::server_address::add_default_port(server);
  bool connected = false;
  {
    auto stream = co_await hooks.connect(target, CONNECT_TIMEOUT_MS);
    connected = stream.has_value();
  }  // the connection is closed here, before the clock is read again
  std::int64_t latency = -1;
  if (connected) {
    const auto elapsed = hooks.now() - start;
    latency = elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  }
  zeb_common::config::update_rendezvous_latency(server, latency);
}

}  // namespace libvantrel::common

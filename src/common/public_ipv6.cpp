#include "common/public_ipv6.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <stdexcept>

#include "base/log.h"
#include "base/thread_body.h"
#include "common/probe_runtime.h"
#include "zeb_common/stream.h"

namespace libvantrel::common {

namespace asio = boost::asio;
using asio::ip::udp;
using zeb_common::Error;
using zeb_common::Unexpected;
using zeb_common::stun::endpoint_text;

namespace {

constexpr const char* TARGET = "libvantrel::common";
constexpr auto THROTTLE = std::chrono::seconds(60);

struct Settings {
  std::mutex mutex;
  std::vector<std::string> servers{DEFAULT_STUN_SERVERS.begin(), DEFAULT_STUN_SERVERS.end()};
  Ipv6ProbeHooks hooks;
};

Settings& settings() {
  static Settings s;
  return s;
}

void store_address(udp::endpoint ep) {
  ep.port(0);
  auto& rec = PUBLIC_IPV6();
  std::lock_guard lock(rec.mutex);
  rec.value.addr = ep;
}

// True when a probe may start now; then the start is recorded in the same locked step,
// so that two probes started together cannot both pass.
bool claim_probe() {
  const auto now_fn = ipv6_probe_hooks().now;
  auto& rec = PUBLIC_IPV6();
  std::lock_guard lock(rec.mutex);
  const auto now = now_fn();
  if (rec.value.last_probe && (now < *rec.value.last_probe || now - *rec.value.last_probe < THROTTLE)) return false;
  rec.value.last_probe = now;
  return true;
}

// The local address of a UDP socket routed to the first STUN server; nothing is sent.
Result<udp::endpoint> local_route_address(asio::any_io_executor ex) {
  udp::socket socket(ex);
  boost::system::error_code ec;
  socket.open(udp::v6(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v6::any(), 0), ec);
  if (ec) return Unexpected<Error>(zeb_common::stream::io_error(ec));
  const auto servers = STUN_SERVERS();
  if (servers.empty()) return zeb_common::fail("no STUN server configured");
  auto target = resolve_stun_v6(servers.front());
  if (!target) return Unexpected<Error>(target.error());
  socket.connect(*target, ec);
  if (ec) return Unexpected<Error>(zeb_common::stream::io_error(ec));
  udp::endpoint local = socket.local_endpoint(ec);
  if (ec) return Unexpected<Error>(zeb_common::stream::io_error(ec));
  return local;
}

using Found = std::pair<std::string, udp::endpoint>;

// A failed query as an exception, so that the race counts it as a failure.
asio::awaitable<Found> query_or_throw(std::string server) {
  auto r = co_await stun_query_v6(std::move(server));
  if (!r) throw std::runtime_error(r.error().message());
  co_return std::move(*r);
}

std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

PublicIpv6Record& PUBLIC_IPV6() {
  static PublicIpv6Record record;
  return record;
}

std::vector<std::string> STUN_SERVERS() {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  return s.servers;
}

void set_stun_servers(std::vector<std::string> servers) {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  s.servers = std::move(servers);
}

Ipv6ProbeHooks ipv6_probe_hooks() {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  return s.hooks;
}

void set_ipv6_probe_hooks(Ipv6ProbeHooks hooks) {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  s.hooks = std::move(hooks);
}

bool is_global_unicast(const asio::ip::address& address) {
  return address.is_v6() && (address.to_v6().to_bytes()[0] & 0xE0) == 0x20;
}

Result<udp::endpoint> resolve_stun_v6(std::string_view server) {
  const auto unresolved = [&] {
    return zeb_common::fail(fmt::format("Failed to resolve STUN ipv6 server address: {}", server));
  };
  const auto colon = server.rfind(':');
  if (colon == std::string_view::npos) return unresolved();
  std::string host(server.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  asio::io_context ctx;
  udp::resolver resolver(ctx);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, std::string(server.substr(colon + 1)), ec);
  if (ec) return Unexpected<Error>(zeb_common::stream::io_error(ec));
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v6()) return entry.endpoint();
  }
  return unresolved();
}

asio::awaitable<Result<Found>> stun_query_v6(std::string server) {
  udp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  socket.open(udp::v6(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v6::any(), 0), ec);
  if (ec) co_return Unexpected<Error>(zeb_common::stream::io_error(ec));
  auto target = resolve_stun_v6(server);
  if (!target) co_return Unexpected<Error>(target.error());
  auto mapped = co_await zeb_common::stun::binding(socket, *target, ipv6_probe_hooks().timing);
  if (!mapped) co_return Unexpected<Error>(mapped.error());
  if (!mapped->address().is_v6())
    co_return zeb_common::fail(fmt::format("STUN server returned non-IPv6 address: {}", endpoint_text(*mapped)));
  co_return Found{std::move(server), *mapped};
}

asio::awaitable<void> query_stun_servers_v6() {
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, query_or_throw(std::string()), asio::deferred));
  std::vector<Op> ops;
  for (auto& server : STUN_SERVERS()) ops.push_back(asio::co_spawn(ex, query_or_throw(server), asio::deferred));
  if (ops.empty()) {
    LOG_ERROR(TARGET, "Failed to get public IPv6 address: {}", "no STUN server configured");
    co_return;
  }
  auto [order, errors, found] = co_await asio::experimental::make_parallel_group(std::move(ops))
                                    .async_wait(asio::experimental::wait_for_one_success(), asio::use_awaitable);
  for (std::size_t i : order) {
    if (!errors[i]) {
      store_address(found[i].second);
      udp::endpoint stored = found[i].second;
      stored.port(0);
      LOG_DEBUG(TARGET, "Found public IPv6 address via STUN server {}: {}", found[i].first, endpoint_text(stored));
      co_return;
    }
  }
  LOG_ERROR(TARGET, "Failed to get public IPv6 address: {}", exception_text(errors[order.back()]));
}

asio::awaitable<std::optional<std::future<void>>> probe_public_ipv6() {
  if (!claim_probe()) co_return std::nullopt;
  auto ex = co_await asio::this_coro::executor;
  auto local = local_route_address(ex);
  if (!local) {
    LOG_WARN(TARGET, "Failed to bind IPv6 socket: {}", local.error().message());
  } else if (is_global_unicast(local->address())) {
    udp::endpoint ep = *local;
    ep.port(0);
    store_address(ep);
    LOG_DEBUG(TARGET, "Found public IPv6 address locally: {}", endpoint_text(ep));
  }
  co_return asio::co_spawn(ex, query_stun_servers_v6(), asio::use_future);
}

namespace {

asio::awaitable<void> probe_into(std::optional<std::future<void>>* task) { *task = co_await probe_public_ipv6(); }

}  // namespace

void public_ipv6_thread() {
  zeb_common::run_thread_body(TARGET, "public IPv6 probe", [] {
    std::optional<std::future<void>> task;
    // The runtime runs until the STUN task the probe started has ended as well.
    if (!run_on_own_runtime(probe_into(&task))) return;
    if (task && task->valid()) {
      try {
        task->get();
      } catch (...) {
        // The STUN task's outcome is discarded.
      }
    }
  });
}

}  // namespace libvantrel::common

// The rendezvous latency test: times a connection to each configured rendezvous server, all
// at once, and lets the settings store adopt the fastest as the server in use. Its thread
// body, latency_test_thread, is declared in common/network_probes.h.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "common/network_probes.h"
#include "zeb_common/config/rendezvous.h"
#include "zeb_common/socket_client.h"

namespace libvantrel::common {

using zeb_common::config::RENDEZVOUS_PORT;

// How a probe opens its connection (target "host:port", limit in milliseconds) and reads the
// monotonic clock; replaceable for tests. Empty members: open_net_stream and the real clock.
struct LatencyTestHooks {
  std::function<boost::asio::awaitable<zeb_common::Result<zeb_common::socket_client::NetStream>>(std::string,
                                                                                                 std::uint64_t)>
      connect;
  std::function<std::chrono::steady_clock::time_point()> now;
};
void set_latency_test_hooks(LatencyTestHooks hooks);

// With fewer than two servers from get_rendezvous_servers, does nothing. Otherwise probes
// every server at the same time on the current runtime, waits for all of them (their
// failures discarded), then calls reset_rendezvous_latency. Of a list longer than
// MAX_RENDEZVOUS_SERVERS only the first that many are probed, logged once at warn level
// "Latency test: probing the first 16 of <n> rendezvous servers".
boost::asio::awaitable<void> test_rendezvous_latency();

// Times one connection to `server` (RENDEZVOUS_PORT added when it has no port) within
// CONNECT_TIMEOUT_MS: from just before the connect to just after the connection is
// closed, in whole microseconds (0 when the clock went back), or -1 when it failed, and
// records it with update_rendezvous_latency under `server` as given.
boost::asio::awaitable<void> probe_rendezvous_server(std::string server);

}  // namespace libvantrel::common

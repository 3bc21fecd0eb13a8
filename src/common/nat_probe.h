// The NAT-type test: how the host's address translation maps one local TCP endpoint towards
// two ports of the rendezvous server. ASYMMETRIC when both ports see the same public port,
// SYMMETRIC when they see different ones or when servers are reached only through a proxy or
// over WebSocket. The outcome is stored as the `nat_type` setting.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"
#include "common/network_probes.h"
#include "zeb_common/rendezvous_messages.h"
#include "zeb_common/socket_client.h"

namespace libvantrel::common {

// True while a NAT test thread is working; only one works at a time in the process.
std::atomic<bool>& NAT_TEST_RUNNING();

// Takes over the proxy and "allow-websocket" settings of the user's main process (stores
// them locally); the service installs the IPC client's fetch at start. Without one the local
// settings are used as they are.
using SocksWsFetcher = std::function<boost::asio::awaitable<void>()>;
void set_socks_ws_fetcher(SocksWsFetcher fetcher);

// What the test waits on, replaceable so that tests need not wait. The defaults: the
// monotonic clock, a sleep of the thread that goes on for the time left when a signal cuts
// it short, and the 18-second connect and read limits.
struct NatTestHooks {
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the real clock
  std::function<void(std::chrono::seconds)> sleep;              // empty: the real sleep
  std::uint64_t connect_timeout_ms = CONNECT_TIMEOUT_MS;
  std::uint64_t read_timeout_ms = zeb_common::socket_client::READ_TIMEOUT_MS;
};
NatTestHooks nat_test_hooks();
void set_nat_test_hooks(NatTestHooks hooks);

// Thread body. Ends at once, leaving the flag set, when NAT_TEST_RUNNING was already set
// (one atomic swap). Otherwise runs the installed fetch on a runtime of its own; when a proxy
// is configured or "allow-websocket" is exactly "Y", stores SYMMETRIC without opening any
// connection; else repeats test_nat_once, each on a single-threaded runtime of its own,
// until one classifies the NAT or the stored type is not UNKNOWN_NAT, logging "test nat: "
// and the error text at error level for a failed attempt and pausing 1, 3, 7 ... 255 and
// then 300 seconds between attempts. NAT_TEST_RUNNING is cleared on every way out once the
// swap was won (a runtime that cannot be built logs "Failed building the Runtime: " and the
// cause at error level and ends the thread; whatever escapes the work, an allocation failure
// included, is logged as "NAT test thread ended: " and its text and ends the thread).
void nat_test_thread();

// Stores the server list of a NatTestResponse from the server `from`: the servers that
// is_valid_rendezvous_server accepts, in order and at most MAX_RENDEZVOUS_SERVERS of them,
// joined by "," as "rendezvous-servers", then the list's serial. When any is dropped, logs
// once at warn level "Server list from <from>: kept <k> of <n> servers, dropped <i> invalid
// and <b> beyond the limit of 16".
void store_server_list(const zeb_common::rendezvous_messages::ServerListUpdate& list, std::string_view from);

// One attempt. Asks the rendezvous server in use (get_rendezvous_server) and the same host at
// the port one lower (shift_port by -1), in turn, each over a framed TCP connection opened
// with connect_tcp_or_proxy: the second from the first's local address and port, opened
// after the first is closed. Both get one NatTestRequest carrying Config::get_serial() read
// once at the start. The first connection's local IP is stored as "local-ip-addr". A
// NatTestResponse fills the port of its server (logged "Got nat response from <server>:
// port=<port>" at debug level) and a server list in it is stored (store_server_list); another reply is dropped; no reply ends the asking. When
// both ports are above 0 the type is stored, logged "Tested nat type: <name> in <duration>"
// at info level, and the result is true; else false. A connection or send failure is the
// error.
boost::asio::awaitable<zeb_common::Result<bool>> test_nat_once();

}  // namespace libvantrel::common

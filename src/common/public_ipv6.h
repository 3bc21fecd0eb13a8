// The public-IPv6 probe: finds a globally routable IPv6 address of this host, first from
// the local route towards the first STUN server, then from what STUN servers report, and
// keeps it with the time of the last probe in PUBLIC_IPV6. At most one probe a minute.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "zeb_common/stun.h"

namespace libvantrel::common {

using ProbeClock = std::chrono::steady_clock;
using zeb_common::Result;

struct PublicIpv6 {
  std::optional<boost::asio::ip::udp::endpoint> addr;  // always with port 0
  std::optional<ProbeClock::time_point> last_probe;    // start of the last probe that ran
};

struct PublicIpv6Record {
  std::mutex mutex;
  PublicIpv6 value;
};

// The process-wide record, created empty on first use. Its mutex is held only for short
// reads and writes.
PublicIpv6Record& PUBLIC_IPV6();

// Built-in public STUN servers reachable over IPv6, "host:port"; the first is also the
// target of the local route test.
inline constexpr std::array<std::string_view, 3> DEFAULT_STUN_SERVERS = {
    "stun.l.google.com:19302", "stun.cloudflare.com:3478", "stun1.l.google.com:19302"};

// The STUN servers in use (a copy), DEFAULT_STUN_SERVERS until replaced.
std::vector<std::string> STUN_SERVERS();
void set_stun_servers(std::vector<std::string> servers);

// The clock of the throttle and the STUN timing, replaceable so that tests need not wait.
struct Ipv6ProbeHooks {
  std::function<ProbeClock::time_point()> now = [] { return ProbeClock::now(); };
  zeb_common::stun::Timing timing;  // resend every 1 s, give up after 10 s
};
Ipv6ProbeHooks ipv6_probe_hooks();
void set_ipv6_probe_hooks(Ipv6ProbeHooks hooks);

// True for an IPv6 address in 2000::/3.
bool is_global_unicast(const boost::asio::ip::address& address);

// Resolves "host:port" (host may be bracketed) with the system resolver, blocking, and
// yields its first IPv6 address; none fails with "Failed to resolve STUN ipv6 server
// address: " and the text.
Result<boost::asio::ip::udp::endpoint> resolve_stun_v6(std::string_view server);

// Thread body: runs one probe on a private single-threaded runtime until its STUN task
// has ended. A runtime that cannot be built logs "Failed building the Runtime: " and the
// cause at error level and ends the thread; whatever escapes the probe is logged as "public
// IPv6 probe thread ended: " and its text (run_thread_body).
void public_ipv6_thread();

// Skips (yields none) when the last probe began less than 60 whole seconds ago, or the
// clock reads earlier than it; otherwise records the start, runs the local route test,
// and starts query_stun_servers_v6 on the current executor, yielding its future (ready
// once the task has ended; its outcome carries nothing).
boost::asio::awaitable<std::optional<std::future<void>>> probe_public_ipv6();

// Asks every STUN server together; the first success is stored (port 0) and logged, the
// others are cancelled. When all fail, the error of the last one is logged.
boost::asio::awaitable<void> query_stun_servers_v6();

// One STUN Binding exchange over IPv6 with `server`. Yields the server text and the
// mapped IPv6 address as received; an IPv4 mapped address fails with "STUN server
// returned non-IPv6 address: " and that address.
boost::asio::awaitable<Result<std::pair<std::string, boost::asio::ip::udp::endpoint>>> stun_query_v6(
    std::string server);

}  // namespace libvantrel::common

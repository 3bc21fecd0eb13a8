// The entry points of the network probes. A change of the way this host reaches servers (a
// proxy setting or "allow-websocket" switched on or off) starts the public-IPv6 probe and the
// NAT-type test again, each on a detached thread of its own; a request to test the rendezvous
// servers runs the latency test on a thread of its own.
#pragma once

#include <cstdint>
#include <functional>

namespace libvantrel::common {

// Connect limit of each connection a probe opens, in milliseconds.
inline constexpr std::uint64_t CONNECT_TIMEOUT_MS = 18000;

// Whether direct connections are possible: no proxy in effect (Config::get_socks gives
// none) and option "allow-websocket" not exactly "Y".
bool is_direct_connection_allowed();

// Computes is_direct_connection_allowed() now and calls spawn_network_probes() when it
// differs from `was_direct`, the caller's sample taken before its change; otherwise does
// nothing. Never fails.
void retest_network_on_change(bool was_direct);

// Starts two detached, unnamed threads, in this order: public_ipv6_thread, then
// nat_test_thread. Returns at once. When a thread cannot be started, logs "failed to spawn
// thread" at error level and starts nothing further.
void spawn_network_probes();

// Thread body of the rendezvous latency test (common/latency_probe.h): runs
// test_rendezvous_latency on a single-threaded runtime of its own. A runtime that cannot be
// built logs "Failed building the Runtime: " and the cause at error level and ends the
// thread; so does whatever escapes the test, logged as "latency test thread ended: " and
// its text (run_thread_body).
void latency_test_thread();

// The two thread bodies that spawn_network_probes starts, replaceable so that tests can see
// what is started without reaching the network. Empty members restore the real bodies.
struct ProbeThreadBodies {
  std::function<void()> ipv6;
  std::function<void()> nat;
};
void set_probe_thread_bodies_for_test(ProbeThreadBodies bodies);

}  // namespace libvantrel::common

// Which rendezvous servers to use, and the latency bookkeeping that makes the fastest one the
// server in use (remembered in the `rendezvous_server` of CONFIG2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zeb_common::config {

inline constexpr std::uint16_t RENDEZVOUS_PORT = 21116;

// Most servers kept from one server list that a rendezvous server sends, and most probes of
// one latency test. Real lists hold a handful; every later settings write and configuration
// read carries what is kept, and each kept server may be connected to by every client.
inline constexpr std::size_t MAX_RENDEZVOUS_SERVERS = 16;
// Longest server text kept: a host name of 253 characters, ":" and a five-digit port.
inline constexpr std::size_t MAX_RENDEZVOUS_SERVER_LENGTH = 259;

// Whether `server` may stand in a stored server list: at most MAX_RENDEZVOUS_SERVER_LENGTH
// characters forming an IPv6 address, or one in brackets followed by ":" and a port, or a
// host name or IPv4 address (dot-separated labels of 1 to 63 letters, digits, "-" or "_")
// optionally followed by ":" and a port; a port is 1 to 65535 in at most five digits.
bool is_valid_rendezvous_server(std::string_view server);

// The built-in server used when none is configured (a build setting).
std::string_view default_rendezvous_server();

// The candidate servers, never empty: the option "custom-rendezvous-server" alone when it is
// not empty (never split); else, when the stored serial of Config2 is above 3, the pieces of
// the option "rendezvous-servers" cut at "," that contain a "." (untrimmed, in order, repeats
// kept) when there is at least one; else the built-in default server.
std::vector<std::string> get_rendezvous_servers();

// The server in use: "custom-rendezvous-server", else the `rendezvous_server` of Config2,
// else the first of get_rendezvous_servers(); ":21116" is appended when the text has no ":".
std::string get_rendezvous_server();

// Latency in microseconds per server text (as get_rendezvous_servers() gave it); -1 for a
// server that could not be reached, 0 when no duration was measured. Only values above 0
// count as measured.
struct LatencyTable {
  std::mutex mutex;
  std::map<std::string, std::int64_t> latencies;
};
LatencyTable& RENDEZVOUS_LATENCY();

// Records `latency` for `server`, then makes the server with the smallest latency above 0
// the `rendezvous_server` of CONFIG2 (stored only when it changes). Entries of 0 or below are
// never chosen.
void update_rendezvous_latency(std::string_view server, std::int64_t latency);

// Empties RENDEZVOUS_LATENCY.
void reset_rendezvous_latency();

}  // namespace zeb_common::config

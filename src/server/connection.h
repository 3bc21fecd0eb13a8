// Process-wide state of the product's connection-serving side that the IPC request handler
// reads. Nothing in this process fills it: the connection-serving side is not part of the
// service, so every value keeps its initial state here.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace libvantrel::server::connection {

// Time of the last click and of the last mouse move of a remote peer; 0 until set.
std::atomic<std::int64_t>& LAST_CLICK_TIME();
std::atomic<std::int64_t>& LAST_MOUSE_MOVE_TIME();

// One video connection; `flag` is the only field the handler reads.
struct VideoConnection {
  bool flag = false;
};
struct VideoConnections {
  std::mutex mu;
  std::vector<VideoConnection> list;
};
VideoConnections& VIDEO_CONNECTIONS();

// One connection's control permissions; bits 22 and 23 of `permissions` hold its
// remote-modify state.
struct ControlConnection {
  std::uint32_t permissions = 0;
};
struct ControlConnections {
  std::mutex mu;
  std::vector<ControlConnection> list;
};
ControlConnections& CONTROL_CONNECTIONS();

// A switch-sides token: when it was created (monotonic clock) and its 16-byte UUID.
struct SwitchSidesToken {
  std::chrono::steady_clock::time_point created;
  std::array<std::uint8_t, 16> uuid{};
};
// Tokens by the key the peer chose; at most one per key.
struct SwitchSidesTokens {
  std::mutex mu;
  std::unordered_map<std::string, SwitchSidesToken> by_key;
};
// The one map of switch-sides tokens: a token issued here is the token a check accepts, once.
SwitchSidesTokens& SWITCH_SIDES_TOKENS();

}  // namespace libvantrel::server::connection

// What follows a change of the options: the settings that only take effect once a
// service reconnects or reconfigures itself are noted before a write and compared after
// it, and each change requests its restart.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/network_probes.h"

namespace libvantrel::ipc {

// The watched values in force before an option write, each read like Config::get_option
// (the server list through get_rendezvous_servers).
struct WatchedOptionsSnapshot {
  std::string stop_service;                     // "stop-service"
  std::vector<std::string> rendezvous_servers;  // get_rendezvous_servers()
  std::string audio_input;                      // "audio-input"
  std::string voice_call_input;                 // "voice-call-input"
  std::string allow_websocket;                  // "allow-websocket"
  std::string disable_udp;                      // "disable-udp"
  std::string allow_insecure_tls_fallback;      // "allow-insecure-tls-fallback"
  std::string api_server;                       // "api-server"
};

// Reads the eight values, in the order of the fields; changes nothing.
WatchedOptionsSnapshot snapshot_watched_options();

// Compares the current values with `snapshot` (byte for byte; the server list element by
// element, order counting) and acts:
//   "allow-insecure-tls-fallback" changed: clear both TLS caches and request one mediator
//     restart, without comparing the other server options;
//   otherwise the first of "stop-service", the server list, "allow-websocket",
//     "disable-udp", "api-server" that changed requests one mediator restart;
//   then "audio-input" changed: restart the audio service;
//   then "voice-call-input" changed: record its current value as the voice-call input.
void apply_option_side_effects(WatchedOptionsSnapshot snapshot);

// Holds a snapshot taken at construction and applies the side effects exactly once: on
// apply() or, when that never ran, on destruction (also when the coroutine holding it is
// abandoned).
class WatchedOptionsGuard {
 public:
  WatchedOptionsGuard() : snapshot_(snapshot_watched_options()) {}
  ~WatchedOptionsGuard() { apply(); }
  WatchedOptionsGuard(const WatchedOptionsGuard&) = delete;
  WatchedOptionsGuard& operator=(const WatchedOptionsGuard&) = delete;

  void apply() {
    if (auto snapshot = std::exchange(snapshot_, std::nullopt)) apply_option_side_effects(std::move(*snapshot));
  }

 private:
  std::optional<WatchedOptionsSnapshot> snapshot_;
};

// Whether direct connections are possible (one rule with the network probes').
using common::is_direct_connection_allowed;

}  // namespace libvantrel::ipc

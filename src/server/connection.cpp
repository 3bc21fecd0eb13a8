#include "server/connection.h"

namespace libvantrel::server::connection {

std::atomic<std::int64_t>& LAST_CLICK_TIME() {
  static std::atomic<std::int64_t> value{0};
  return value;
}

std::atomic<std::int64_t>& LAST_MOUSE_MOVE_TIME() {
  static std::atomic<std::int64_t> value{0};
  return value;
}

VideoConnections& VIDEO_CONNECTIONS() {
  static VideoConnections connections;
  return connections;
}

ControlConnections& CONTROL_CONNECTIONS() {
  static ControlConnections connections;
  return connections;
}

SwitchSidesTokens& SWITCH_SIDES_TOKENS() {
  static SwitchSidesTokens tokens;
  return tokens;
}

}  // namespace libvantrel::server::connection

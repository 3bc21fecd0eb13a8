#include "common/network_probes.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "common/nat_probe.h"
#include "common/public_ipv6.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"

namespace libvantrel::common {

namespace {

constexpr const char* TARGET = "libvantrel::common";

struct Bodies {
  std::mutex mutex;
  ProbeThreadBodies bodies;
};

Bodies& bodies() {
  static Bodies b;
  return b;
}

}  // namespace

bool is_direct_connection_allowed() {
  using zeb_common::config::Config;
  if (Config::get_socks().has_value()) return false;
  return Config::get_option("allow-websocket") != "Y";
}

void retest_network_on_change(bool was_direct) {
  if (is_direct_connection_allowed() != was_direct) spawn_network_probes();
}

void set_probe_thread_bodies_for_test(ProbeThreadBodies b) {
  std::lock_guard lock(bodies().mutex);
  bodies().bodies = std::move(b);
}

void spawn_network_probes() {
  ProbeThreadBodies b;
  {
    std::lock_guard lock(bodies().mutex);
    b = bodies().bodies;
  }
  if (!b.ipv6) b.ipv6 = public_ipv6_thread;
  if (!b.nat) b.nat = nat_test_thread;
  try {
    std::thread(std::move(b.ipv6)).detach();
    std::thread(std::move(b.nat)).detach();
  } catch (const std::system_error&) {
    LOG_ERROR(TARGET, "failed to spawn thread");
  }
}

}  // namespace libvantrel::common

#include "common/network_probes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/tests/ipc_settings_test_home.h"
#include "zeb_common/config/config.h"

namespace {

using namespace libvantrel::common;
using namespace std::chrono_literals;
using zeb_common::config::Config;
using zeb_common::config::Socks5Server;

// Records which probe threads ran.
struct Started {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> names;

  std::function<void()> body(std::string name) {
    return [this, name] {
      std::lock_guard lock(mu);
      names.push_back(name);
      cv.notify_all();
    };
  }
  // The names once `n` threads have run, waiting briefly for them; then a short while more,
  // so that a thread started wrongly shows too.
  std::vector<std::string> after(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 5s, [&] { return names.size() >= n; });
    cv.wait_for(lock, 50ms, [&] { return names.size() > n; });
    auto out = names;
    names.clear();
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(NetworkProbes, RetestStartsBothProbesOnlyWhenDirectnessChanged) {
  libvantrel::ipc::testing::SettingsTestHome home;
  Started started;
  set_probe_thread_bodies_for_test({started.body("ipv6"), started.body("nat")});
  const std::vector<std::string> both{"ipv6", "nat"}, none{};
  const struct {
    const char* name;
    bool was_direct;
    std::optional<Socks5Server> socks;
    const char* websocket;
    std::vector<std::string> threads;
  } cases[] = {
      {"still direct", true, std::nullopt, "", none},
      {"proxy set", true, Socks5Server{"127.0.0.1:1080", "", ""}, "", both},
      {"websocket on", true, std::nullopt, "Y", both},
      {"websocket other than Y", true, std::nullopt, "yes", none},
      {"proxy removed", false, std::nullopt, "", both},
      {"still through the proxy", false, Socks5Server{"127.0.0.1:1080", "", ""}, "Y", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config::set_socks(c.socks);
    Config::set_option("allow-websocket", c.websocket);
    retest_network_on_change(c.was_direct);
    EXPECT_EQ(started.after(c.threads.size()), c.threads);
  }
  set_probe_thread_bodies_for_test({});
}

}  // namespace

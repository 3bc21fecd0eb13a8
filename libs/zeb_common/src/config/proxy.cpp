#include <mutex>
#include <shared_mutex>

#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/config/options.h"

namespace zeb_common::config {

namespace {
std::string value_or_empty(const OptionMap& settings, const char* key) {
  auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}
}  // namespace

std::optional<Socks5Server> socks_from_settings(const OptionMap& settings) {
  auto url = settings.find("proxy-url");
  if (url == settings.end()) return std::nullopt;
  return Socks5Server{url->second, value_or_empty(settings, "proxy-username"),
                      value_or_empty(settings, "proxy-password")};
}

std::optional<Socks5Server> Config::get_socks() {
  // Lock order: override layer, CONFIG2, default layer; all three are read on
  // every call.
  auto& overrides = OVERRIDE_SETTINGS();
  std::shared_lock override_lock(overrides.mutex);
  auto forced = socks_from_settings(overrides.value);
  auto& config2 = CONFIG2();
  std::shared_lock config2_lock(config2.mutex);
  auto stored = config2.value.socks;
  auto& defaults = DEFAULT_SETTINGS();
  std::shared_lock default_lock(defaults.mutex);
  auto fallback = socks_from_settings(defaults.value);
  default_lock.unlock();
  config2_lock.unlock();
  override_lock.unlock();
  if (forced.has_value()) return forced;
  if (stored.has_value()) return stored;
  return fallback;
}

void Config::set_socks(std::optional<Socks5Server> socks) {
  {
    auto& overrides = OVERRIDE_SETTINGS();
    std::shared_lock lock(overrides.mutex);
    if (overrides.value.contains("proxy-url")) return;
  }
  auto& config2 = CONFIG2();
  std::unique_lock lock(config2.mutex);
  auto& stored = config2.value.socks;
  if (stored.has_value()) {
    if (socks.has_value() && socks5_server_equal(*socks, *stored)) return;
  } else {
    if (!socks.has_value()) return;
    if (default_setting_equals("proxy-url", socks->proxy) &&
        default_setting_equals("proxy-username", socks->username) &&
        default_setting_equals("proxy-password", socks->password))
      return;
  }
  stored = std::move(socks);
  Config2::store(config2.value);
}

}  // namespace zeb_common::config

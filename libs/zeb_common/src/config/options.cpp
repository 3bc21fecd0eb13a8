#include "zeb_common/config/options.h"

#include <mutex>

#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/config/paths.h"

namespace zeb_common::config {

#define ZEB_OPTION_LAYER(name)  \
  OptionLayer& name() {         \
    static OptionLayer layer;   \
    return layer;               \
  }
ZEB_OPTION_LAYER(OVERRIDE_SETTINGS)
ZEB_OPTION_LAYER(DEFAULT_SETTINGS)
ZEB_OPTION_LAYER(OVERRIDE_LOCAL_SETTINGS)
ZEB_OPTION_LAYER(DEFAULT_LOCAL_SETTINGS)
ZEB_OPTION_LAYER(OVERRIDE_DISPLAY_SETTINGS)
ZEB_OPTION_LAYER(DEFAULT_DISPLAY_SETTINGS)
ZEB_OPTION_LAYER(BUILTIN_SETTINGS)
ZEB_OPTION_LAYER(PRESET_SETTINGS)
#undef ZEB_OPTION_LAYER

namespace {

std::optional<std::string> find(const OptionMap& map, std::string_view key) {
  auto it = map.find(std::string(key));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

bool holds(const OptionLayer& layer, std::string_view key, std::optional<std::string_view> value = std::nullopt) {
  std::shared_lock lock(layer.mutex);
  auto found = find(layer.value, key);
  return found && (!value || *found == *value);
}

}  // namespace

std::optional<std::string> lookup_option(const OptionLayer& overrides, const OptionMap& stored,
                                         const OptionLayer& defaults, std::string_view key) {
  std::shared_lock override_lock(overrides.mutex);
  std::shared_lock default_lock(defaults.mutex);
  if (auto v = find(overrides.value, key)) return v;
  if (auto v = find(stored, key)) return v;
  return find(defaults.value, key);
}

bool should_store_option(const OptionLayer& overrides, std::string_view key, const OptionLayer& defaults,
                         std::string_view value) {
  if (holds(overrides, key)) return false;
  return !holds(defaults, key, value);
}

bool default_setting_equals(std::string_view key, std::string_view value) {
  return holds(DEFAULT_SETTINGS(), key, value);
}

std::string layer_value(const OptionLayer& layer, std::string_view key) {
  std::shared_lock lock(layer.mutex);
  return find(layer.value, key).value_or(std::string());
}

std::string Config::get_option(std::string_view key) {
  Shared<Config2>& c2 = CONFIG2();
  std::shared_lock lock(c2.mutex);
  return lookup_option(OVERRIDE_SETTINGS(), c2.value.options, DEFAULT_SETTINGS(), key).value_or(std::string());
}

void Config::set_option(std::string key, std::string value) {
  const bool keep = should_store_option(OVERRIDE_SETTINGS(), key, DEFAULT_SETTINGS(), value);
  Shared<Config2>& c2 = CONFIG2();
  std::unique_lock lock(c2.mutex);
  OptionMap& options = c2.value.options;
  if (!keep || value.empty()) {
    if (options.erase(key) == 0) return;
  } else {
    auto it = options.find(key);
    if (it != options.end() && it->second == value) return;
    options.insert_or_assign(std::move(key), std::move(value));
  }
  Config2::store(c2.value);
}

OptionMap Config::get_options() {
  OptionMap out;
  {
    std::shared_lock lock(DEFAULT_SETTINGS().mutex);
    out = DEFAULT_SETTINGS().value;
  }
  OptionMap stored;
  {
    Shared<Config2>& c2 = CONFIG2();
    std::shared_lock lock(c2.mutex);
    stored = c2.value.options;
  }
  for (auto& [key, value] : stored) out.insert_or_assign(key, std::move(value));
  OptionMap forced;
  {
    std::shared_lock lock(OVERRIDE_SETTINGS().mutex);
    forced = OVERRIDE_SETTINGS().value;
  }
  for (auto& [key, value] : forced) out.insert_or_assign(key, std::move(value));
  return out;
}

void Config::set_options(OptionMap options) {
  std::erase_if(options, [](const auto& entry) {
    return !should_store_option(OVERRIDE_SETTINGS(), entry.first, DEFAULT_SETTINGS(), entry.second);
  });
  Shared<Config2>& c2 = CONFIG2();
  std::unique_lock lock(c2.mutex);
  if (option_maps_equal(c2.value.options, options)) return;
  c2.value.options = std::move(options);
  Config2::store(c2.value);
}

namespace detail {
void reset_option_layers_for_test() {
  for (OptionLayer* layer : {&OVERRIDE_SETTINGS(), &DEFAULT_SETTINGS(), &OVERRIDE_LOCAL_SETTINGS(),
                             &DEFAULT_LOCAL_SETTINGS(), &OVERRIDE_DISPLAY_SETTINGS(), &DEFAULT_DISPLAY_SETTINGS(),
                             &BUILTIN_SETTINGS(), &PRESET_SETTINGS()}) {
    std::unique_lock lock(layer->mutex);
    layer->value.clear();
  }
}
}  // namespace detail

}  // namespace zeb_common::config

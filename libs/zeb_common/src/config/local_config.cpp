#include "zeb_common/config/local_config.h"

#include <mutex>
#include <optional>

#include "zeb_common/config/config_file.h"
#include "zeb_common/config/lazy_shared.h"
#include "zeb_common/config/options.h"
#include "zeb_common/config/toml_fields.h"

namespace zeb_common::config {

namespace {

constexpr std::string_view kSuffix = "_local";

Result<LocalConfig> read_local_config(const toml::table& t) { return read_toml_record<LocalConfig>(t); }

TomlTable local_config_table(const LocalConfig& r) { return write_toml_record(r); }

LazyShared<LocalConfig>& cell() {
  static LazyShared<LocalConfig> c;
  return c;
}

}  // namespace

std::string local_config_to_toml(const LocalConfig& record) {
  auto text = write_toml(local_config_table(record));
  return text.has_value() ? *text : std::string();
}

Result<LocalConfig> local_config_from_toml_text(std::string_view text) {
  auto r = parse_config_text<LocalConfig>(text, &read_local_config);
  if (!r.has_value()) return fail(r.error().text());
  return std::move(*r);
}

LocalConfig LocalConfig::load() { return load_config_file<LocalConfig>(kSuffix, &read_local_config); }

void LocalConfig::store(const LocalConfig& record) { store_config_file(kSuffix, local_config_table(record)); }

Shared<LocalConfig>& LOCAL_CONFIG() {
  return cell().get([] { return LocalConfig::load(); });
}

std::string LocalConfig::get_option(std::string_view key) {
  Shared<LocalConfig>& s = LOCAL_CONFIG();
  std::shared_lock lock(s.mutex);
  return lookup_option(OVERRIDE_LOCAL_SETTINGS(), s.value.options, DEFAULT_LOCAL_SETTINGS(), key)
      .value_or(std::string());
}

void LocalConfig::set_option(std::string key, std::string value) {
  const bool keep = should_store_option(OVERRIDE_LOCAL_SETTINGS(), key, DEFAULT_LOCAL_SETTINGS(), value);
  Shared<LocalConfig>& s = LOCAL_CONFIG();
  std::unique_lock lock(s.mutex);
  OptionMap& options = s.value.options;
  if (keep && key == "lang" && value == "default") {
    options.insert_or_assign(std::move(key), std::string());
  } else if (!keep || value.empty()) {
    if (options.erase(key) == 0) return;
  } else {
    auto it = options.find(key);
    if (it != options.end() && it->second == value) return;
    options.insert_or_assign(std::move(key), std::move(value));
  }
  store(s.value);
}

namespace detail {
void reset_local_config_for_test() { cell().reset(); }
}  // namespace detail

}  // namespace zeb_common::config

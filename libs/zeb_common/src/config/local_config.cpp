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

// Exactly four integers within 32 bits signed, else all zero.
std::array<std::int32_t, 4> size_of(const toml::node* node) {
  const toml::array* a = node != nullptr ? node->as_array() : nullptr;
  if (a == nullptr || a->size() != 4) return {};
  std::array<std::int32_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto n = toml_int32_field(a->get(i));
    if (!n.has_value()) return {};
    out[i] = *n;
  }
  return out;
}

std::vector<std::string> strings_of(const toml::node* node) {
  const toml::array* a = node != nullptr ? node->as_array() : nullptr;
  if (a == nullptr) return {};
  std::vector<std::string> out;
  for (const toml::node& item : *a) {
    if (!item.is_string()) return {};
    out.push_back(item.as_string()->get());
  }
  return out;
}

Result<LocalConfig> read_local_config(const toml::table& t) {
  LocalConfig c;
  c.remote_id = toml_text_field(t.get("remote_id"));
  c.kb_layout_type = toml_text_field(t.get("kb_layout_type"));
  c.size = size_of(t.get("size"));
  c.fav = strings_of(t.get("fav"));
  c.options = toml_string_map_field(t.get("options"));
  c.ui_flutter = toml_string_map_field(t.get("ui_flutter"));
  return c;
}

TomlTable local_config_table(const LocalConfig& r) {
  TomlArray size;
  for (std::int32_t v : r.size) size.push_back(TomlValue::integer(v));
  TomlArray fav;
  for (const std::string& f : r.fav) fav.push_back(TomlValue::string(f));
  return TomlTable{
      {"remote_id", TomlValue::string(r.remote_id)},
      {"kb_layout_type", TomlValue::string(r.kb_layout_type)},
      {"size", TomlValue::array(std::move(size))},
      {"fav", TomlValue::array(std::move(fav))},
      {"options", toml_string_map(r.options)},
      {"ui_flutter", toml_string_map(r.ui_flutter)},
  };
}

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

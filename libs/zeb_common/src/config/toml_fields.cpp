#include "zeb_common/config/toml_fields.h"

#include <limits>

namespace zeb_common::config {

std::string toml_text_field(const toml::node* node) {
  if (node != nullptr && node->is_string()) return node->as_string()->get();
  return {};
}

std::optional<std::int32_t> toml_int32_field(const toml::node* node) {
  if (node == nullptr || !node->is_integer()) return std::nullopt;
  const std::int64_t v = node->as_integer()->get();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(v);
}

OptionMap toml_string_map_field(const toml::node* node) {
  const toml::table* t = node != nullptr ? node->as_table() : nullptr;
  if (t == nullptr) return {};
  OptionMap out;
  for (const auto& [key, value] : *t) {
    if (!value.is_string()) return {};
    out.emplace(std::string(key.str()), value.as_string()->get());
  }
  return out;
}

TomlValue toml_string_map(const OptionMap& map) {
  TomlTable entries;
  for (const auto& [key, value] : map) entries.push_back({key, TomlValue::string(value)});
  return TomlValue::table(std::move(entries));
}

}  // namespace zeb_common::config

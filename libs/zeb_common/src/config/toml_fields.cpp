#include "zeb_common/config/toml_fields.h"

#include <sodium.h>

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

namespace {

void wipe(std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

std::optional<std::vector<std::uint8_t>> byte_list(const toml::node* node) {
  const auto* arr = node != nullptr ? node->as_array() : nullptr;
  if (arr == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(arr->size());
  for (const auto& item : *arr) {
    const auto* n = item.as_integer();
    if (n == nullptr || n->get() < 0 || n->get() > 255) {
      wipe(out);
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(n->get()));
  }
  return out;
}

}  // namespace

std::map<std::string, bool> toml_flag_map_field(const toml::node* node) {
  const auto* table = node != nullptr ? node->as_table() : nullptr;
  if (table == nullptr) return {};
  std::map<std::string, bool> out;
  for (const auto& [key, value] : *table) {
    const auto* flag = value.as_boolean();
    if (flag == nullptr) return {};
    out[std::string(key.str())] = flag->get();
  }
  return out;
}

KeyPair toml_key_pair_field(const toml::node* node) {
  const auto* arr = node != nullptr ? node->as_array() : nullptr;
  if (arr == nullptr || arr->size() != 2) return {};
  auto secret = byte_list(arr->get(0));
  auto pub = byte_list(arr->get(1));
  if (!secret.has_value() || !pub.has_value()) {
    if (secret.has_value()) wipe(*secret);
    return {};
  }
  return KeyPair{std::move(*secret), std::move(*pub)};
}

std::array<std::int32_t, 4> toml_int32_quad_field(const toml::node* node) {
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

std::vector<std::string> toml_string_list_field(const toml::node* node) {
  const toml::array* a = node != nullptr ? node->as_array() : nullptr;
  if (a == nullptr) return {};
  std::vector<std::string> out;
  for (const toml::node& item : *a) {
    if (!item.is_string()) return {};
    out.push_back(item.as_string()->get());
  }
  return out;
}

Result<std::optional<Socks5Server>> toml_socks_field(const toml::node* node) {
  if (node == nullptr) return std::optional<Socks5Server>{};
  if (const toml::table* t = node->as_table()) {
    auto s = read_toml_record<Socks5Server>(*t);
    if (!s.has_value()) return fail(std::move(s).error());
    return std::optional<Socks5Server>(std::move(*s));
  }
  if (const toml::array* a = node->as_array()) {
    if (a->size() > FIELD_COUNT<Socks5Server>) return fail("invalid length for socks");
    Socks5Server s;
    for (std::size_t i = 0; i < a->size(); ++i)
      visit_field<Socks5Server>(i, [&](const auto& f) { s.*f.member = toml_text_field(a->get(i)); });
    return std::optional<Socks5Server>(std::move(s));
  }
  if (node->is_date() || node->is_time() || node->is_date_time()) return std::optional<Socks5Server>(Socks5Server{});
  return fail("invalid type for socks");
}

}  // namespace zeb_common::config

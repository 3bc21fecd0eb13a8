// Field readers and writers shared by the settings records' TOML forms. The readers are
// lenient: a missing node or a value of another kind gives the field's default.
//
// read_toml_record and write_toml_record read and write a record of record_fields.h field
// by field, each by the TomlForm of its C++ type.
#pragma once

#include <toml++/toml.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zeb_common/config/toml_writer.h"
#include "zeb_common/config/record_fields.h"
#include "zeb_common/config/types.h"

namespace zeb_common::config {

// The string, else the empty text.
std::string toml_text_field(const toml::node* node);

// An integer within 32 bits signed, else nothing.
std::optional<std::int32_t> toml_int32_field(const toml::node* node);

// A table whose values are all strings, else the empty map (one other value is enough).
OptionMap toml_string_map_field(const toml::node* node);

// A table of one string entry per map entry, in the map's order.
TomlValue toml_string_map(const OptionMap& map);

// A table whose values are all booleans, else the empty map.
std::map<std::string, bool> toml_flag_map_field(const toml::node* node);

// An array of exactly two arrays of integers 0 to 255, the secret key first, else the
// empty pair (bytes read so far are wiped).
KeyPair toml_key_pair_field(const toml::node* node);

// The proxy record: absent when the node is; a table (its three texts by name), an array of
// up to three texts in field order, or a date/time (three empty texts). Any other kind, or
// a longer array, fails the whole record.
Result<std::optional<Socks5Server>> toml_socks_field(const toml::node* node);

// Exactly four integers within 32 bits signed, else all zero.
std::array<std::int32_t, 4> toml_int32_quad_field(const toml::node* node);

// An array of strings only, else the empty list.
std::vector<std::string> toml_string_list_field(const toml::node* node);

// The TOML rule of each field type: read(node) (nullptr when the key is absent) and
// write(value).
template <class T>
struct TomlForm;
template <>
struct TomlForm<std::string> {
  static Result<std::string> read(const toml::node* n) { return toml_text_field(n); }
  static TomlValue write(const std::string& v) { return TomlValue::string(v); }
};
template <>
struct TomlForm<std::int32_t> {
  static Result<std::int32_t> read(const toml::node* n) { return toml_int32_field(n).value_or(0); }
  static TomlValue write(std::int32_t v) { return TomlValue::integer(v); }
};
template <>
struct TomlForm<bool> {
  static Result<bool> read(const toml::node* n) { return n != nullptr && n->is_boolean() && n->as_boolean()->get(); }
  static TomlValue write(bool v) { return TomlValue::boolean(v); }
};
template <>
struct TomlForm<std::map<std::string, bool>> {
  static Result<std::map<std::string, bool>> read(const toml::node* n) { return toml_flag_map_field(n); }
  static TomlValue write(const std::map<std::string, bool>& v) {
    TomlTable flags;
    for (const auto& [key, flag] : v) flags.push_back({key, TomlValue::boolean(flag)});
    return TomlValue::table(std::move(flags));
  }
};
template <>
struct TomlForm<OptionMap> {
  static Result<OptionMap> read(const toml::node* n) { return toml_string_map_field(n); }
  static TomlValue write(const OptionMap& v) { return toml_string_map(v); }
};
template <>
struct TomlForm<std::array<std::int32_t, 4>> {
  static Result<std::array<std::int32_t, 4>> read(const toml::node* n) { return toml_int32_quad_field(n); }
  static TomlValue write(const std::array<std::int32_t, 4>& v) {
    TomlArray items;
    for (std::int32_t x : v) items.push_back(TomlValue::integer(x));
    return TomlValue::array(std::move(items));
  }
};
template <>
struct TomlForm<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(const toml::node* n) { return toml_string_list_field(n); }
  static TomlValue write(const std::vector<std::string>& v) {
    TomlArray items;
    for (const std::string& x : v) items.push_back(TomlValue::string(x));
    return TomlValue::array(std::move(items));
  }
};
template <>
struct TomlForm<KeyPair> {
  static Result<KeyPair> read(const toml::node* n) { return toml_key_pair_field(n); }
  static TomlValue write(const KeyPair& v) {
    return TomlValue::array({TomlValue::bytes(v.secret_key), TomlValue::bytes(v.public_key)});
  }
};

template <>
struct TomlForm<std::optional<Socks5Server>> {
  static Result<std::optional<Socks5Server>> read(const toml::node* n) { return toml_socks_field(n); }
};

template <class T>
inline constexpr bool IS_OPTIONAL = false;
template <class T>
inline constexpr bool IS_OPTIONAL<std::optional<T>> = true;

// The record's fields in declaration order, each by its TomlForm; a MemoryOnly field is
// left out, and so is an absent optional one (a present one is a table of its record).
template <SettingsRecord Rec>
TomlTable write_toml_record(const Rec& rec) {
  TomlTable out;
  for_each_field<Rec>([&](const auto& f) {
    using T = typename std::remove_cvref_t<decltype(f)>::Value;
    if (f.form == FieldForm::MemoryOnly) return;
    if constexpr (IS_OPTIONAL<T>) {
      if ((rec.*f.member).has_value())
        out.push_back({std::string(f.name), TomlValue::table(write_toml_record(*(rec.*f.member)))});
    } else {
      out.push_back({std::string(f.name), TomlForm<T>::write(rec.*f.member)});
    }
  });
  return out;
}

// Each field from the entry of its name, by its TomlForm (absent keys and values of other
// kinds give defaults; other keys are ignored). Fails when a field's rule fails the record.
template <SettingsRecord Rec>
Result<Rec> read_toml_record(const toml::table& table) {
  Rec rec;
  Result<> ok;
  for_each_field<Rec>([&](const auto& f) {
    using T = typename std::remove_cvref_t<decltype(f)>::Value;
    if (!ok.has_value()) return;
    auto v = TomlForm<T>::read(table.get(f.name));
    if (!v.has_value()) {
      ok = fail(std::move(v).error());
      return;
    }
    rec.*f.member = std::move(*v);
  });
  if (!ok.has_value()) return fail(std::move(ok).error());
  return rec;
}

}  // namespace zeb_common::config

// The fields of the settings records, each declared once: its name (the same in the
// settings files and on the IPC), the member it fills, and its form. The TOML reading and
// writing of the files, the JSON reading and writing of the IPC messages and the debug form
// all go through these tables; each reader or writer picks its rule by the member's C++
// type, and by the form where one type has two rules.
//
// Equality of the records is member by member (`= default`), which needs no list.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/config/local_config.h"

namespace zeb_common::config {

// How a field stands beside its value's own rules.
enum class FieldForm : unsigned char {
  Plain,
  // Masked in the debug form.
  Secret,
  // Kept in memory and sent on the IPC (there only when not empty); never written to the
  // settings file.
  MemoryOnly,
};

template <class Rec, class T>
struct RecordField {
  using Record = Rec;
  using Value = T;
  std::string_view name;
  T Rec::*member;
  FieldForm form = FieldForm::Plain;
};

template <class Rec, class T>
constexpr RecordField<Rec, T> record_field(std::string_view name, T Rec::*member, FieldForm form = FieldForm::Plain) {
  return {name, member, form};
}

// Specialised for each record with `static constexpr auto fields = std::make_tuple(...)`,
// the fields in declaration order.
template <class Rec>
struct SettingsFields;

template <>
struct SettingsFields<Socks5Server> {
  static constexpr std::string_view NAME = "Socks5Server";
  static constexpr auto fields = std::make_tuple(record_field("proxy", &Socks5Server::proxy),
                                                 record_field("username", &Socks5Server::username),
                                                 record_field("password", &Socks5Server::password));
};

template <>
struct SettingsFields<Config> {
  static constexpr std::string_view NAME = "Config";
  static constexpr auto fields = std::make_tuple(
      record_field("id", &Config::id, FieldForm::MemoryOnly), record_field("enc_id", &Config::enc_id),
      record_field("password", &Config::password, FieldForm::Secret),
      record_field("salt", &Config::salt, FieldForm::Secret), record_field("key_pair", &Config::key_pair),
      record_field("key_confirmed", &Config::key_confirmed), record_field("keys_confirmed", &Config::keys_confirmed));
};

template <>
struct SettingsFields<Config2> {
  static constexpr std::string_view NAME = "Config2";
  static constexpr auto fields = std::make_tuple(
      record_field("rendezvous_server", &Config2::rendezvous_server), record_field("nat_type", &Config2::nat_type),
      record_field("serial", &Config2::serial), record_field("unlock_pin", &Config2::unlock_pin),
      record_field("trusted_devices", &Config2::trusted_devices), record_field("socks", &Config2::socks),
      record_field("options", &Config2::options));
};

template <>
struct SettingsFields<LocalConfig> {
  static constexpr std::string_view NAME = "LocalConfig";
  static constexpr auto fields = std::make_tuple(
      record_field("remote_id", &LocalConfig::remote_id), record_field("kb_layout_type", &LocalConfig::kb_layout_type),
      record_field("size", &LocalConfig::size), record_field("fav", &LocalConfig::fav),
      record_field("options", &LocalConfig::options), record_field("ui_flutter", &LocalConfig::ui_flutter));
};

template <class Rec>
concept SettingsRecord = requires { SettingsFields<Rec>::fields; };

// Calls f(field) for each field of Rec in declaration order.
template <SettingsRecord Rec, class F>
constexpr void for_each_field(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, SettingsFields<Rec>::fields);
}

// The number of fields of Rec and their names in declaration order.
template <SettingsRecord Rec>
inline constexpr std::size_t FIELD_COUNT = std::tuple_size_v<decltype(SettingsFields<Rec>::fields)>;
template <SettingsRecord Rec>
inline constexpr std::array<std::string_view, FIELD_COUNT<Rec>> FIELD_NAMES =
    std::apply([](const auto&... f) { return std::array<std::string_view, FIELD_COUNT<Rec>>{f.name...}; },
               SettingsFields<Rec>::fields);

// Calls f(field) for field number `index` of Rec (nothing for an index past the last).
template <SettingsRecord Rec, class F>
constexpr void visit_field(std::size_t index, F&& f) {
  std::size_t k = 0;
  for_each_field<Rec>([&](const auto& field) {
    if (k++ == index) f(field);
  });
}

}  // namespace zeb_common::config

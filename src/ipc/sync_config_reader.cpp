#include "ipc/sync_config_reader.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <string>
#include <type_traits>

#include "zeb_common/config/record_fields.h"

namespace libvantrel::ipc {

namespace {

using zeb_common::config::Config;
using zeb_common::config::Config2;
using zeb_common::config::OptionMap;
using KeyBytes = std::pair<ByteVec, ByteVec>;
using ConfirmedMap = std::map<std::string, bool>;

namespace cfg = zeb_common::config;
constexpr auto& CONFIG_FIELDS = cfg::FIELD_NAMES<Config>;
constexpr auto& CONFIG2_FIELDS = cfg::FIELD_NAMES<Config2>;
constexpr auto& SOCKS5_SERVER_FIELDS = cfg::FIELD_NAMES<Socks5Server>;
static_assert(CONFIG_FIELDS.size() == CONFIG_FIELD_COUNT && CONFIG2_FIELDS.size() == CONFIG2_FIELD_COUNT &&
              SOCKS5_SERVER_FIELDS.size() == SOCKS5_SERVER_FIELD_COUNT);

constexpr std::string_view CONFIG_EXPECTED = "struct Config";
constexpr std::string_view CONFIG2_EXPECTED = "struct Config2";
constexpr std::string_view SOCKS5_SERVER_EXPECTED = "struct Socks5Server";
constexpr std::string_view PAIR_EXPECTED = "a tuple of size 2";

std::size_t position_of(std::span<const std::string_view> names, std::string_view name) {
  const std::size_t i = find_name(names, name);
  return i == NOT_FOUND ? names.size() : i;
}

// One record's fields: names in declaration order and the field-name matcher.
struct RecordShape {
  std::string_view expected;
  std::span<const std::string_view> names;
  std::size_t (*field_from_name)(std::string_view);
};

constexpr RecordShape CONFIG_SHAPE{CONFIG_EXPECTED, CONFIG_FIELDS, config_field_from_name};
constexpr RecordShape CONFIG2_SHAPE{CONFIG2_EXPECTED, CONFIG2_FIELDS, config2_field_from_name};
constexpr RecordShape SOCKS5_SERVER_SHAPE{SOCKS5_SERVER_EXPECTED, SOCKS5_SERVER_FIELDS,
                                          socks5_server_field_from_name};

JsonFailure too_many_fields(const RecordShape& shape, std::size_t length) {
  return invalid_length(length, fmt::format("{} with {} elements", shape.expected, shape.names.size()));
}

// ---------------------------------------------------------------------------------
// From the text.

// A record as an object or as an array of its fields; read_field(f, r) reads field f.
JsonResult<> record_from_json(JsonReader& r, const RecordShape& shape,
                              FunctionRef<JsonResult<>(std::size_t, JsonReader&)> read_field) {
  const JsonToken t = r.peek_token();
  if (t == JsonToken::Object) {
    JSON_TRY(r.begin_object(shape.expected));
    std::uint64_t seen = 0;
    for (std::size_t i = 0;; ++i) {
      auto name = r.next_member_name(i);
      JSON_TRY(name);
      if (!*name) return {};
      const std::size_t f = shape.field_from_name(**name);
      const bool known = f < shape.names.size();
      if (known && (seen >> f & 1)) return duplicate_field(shape.names[f]);
      JSON_TRY(r.expect(':'));
      if (!known) {
        JSON_TRY(r.skip_value());
        continue;
      }
      seen |= std::uint64_t{1} << f;
      JSON_TRY(read_field(f, r));
    }
  }
  if (t == JsonToken::Array) {
    JSON_TRY(r.begin_array(shape.expected));
    for (std::size_t i = 0;; ++i) {
      auto more = r.has_element(i);
      JSON_TRY(more);
      if (!*more) return {};
      if (i >= shape.names.size()) return too_many_fields(shape, i + 1);
      JSON_TRY(read_field(i, r));
    }
  }
  return r.unexpected_value(shape.expected);
}

// A field whose rule reads a value that starts with `want`. A string, number or literal
// of another kind is skipped and the field keeps its default, and so is a number out of
// the field's range; an array or object of another kind, or one whose content breaks the
// rule, refuses the payload.
template <class T>
JsonResult<> lenient_from_json(JsonReader& r, JsonToken want, std::string_view expected, T& out) {
  const JsonToken t = r.peek_token();
  if (t == want) {
    if constexpr (std::is_same_v<T, std::string>) {
      // A text goes straight from the view into the field, with no string on the way.
      auto v = r.read_str();
      JSON_TRY(v);
      out.assign(*v);
      return {};
    }
    auto v = read_json<T>(r);
    if (v) {
      out = std::move(*v);
      return {};
    }
    const JsonErrorKind kind = v.error().kind;
    if (want == JsonToken::Number && (kind == JsonErrorKind::InvalidType || kind == JsonErrorKind::InvalidValue)) {
      return {};
    }
    return JsonFailure(std::move(v).error());
  }
  if (t == JsonToken::Array || t == JsonToken::Object) return r.unexpected_value(expected);
  return r.skip_value();
}

JsonResult<> string_from_json(JsonReader& r, std::string& out) {
  return lenient_from_json(r, JsonToken::String, "a string", out);
}

JsonResult<> key_pair_from_json(JsonReader& r, zeb_common::config::KeyPair& out) {
  KeyBytes bytes;
  JSON_TRY(lenient_from_json(r, JsonToken::Array, PAIR_EXPECTED, bytes));
  out.secret_key = std::move(bytes.first);
  out.public_key = std::move(bytes.second);
  return {};
}

JsonResult<> field_from_json(JsonReader& r, std::string& out) { return string_from_json(r, out); }
JsonResult<> field_from_json(JsonReader& r, std::int32_t& out) {
  return lenient_from_json(r, JsonToken::Number, "i32", out);
}
JsonResult<> field_from_json(JsonReader& r, bool& out) { return lenient_from_json(r, JsonToken::Bool, "a boolean", out); }
JsonResult<> field_from_json(JsonReader& r, ConfirmedMap& out) {
  return lenient_from_json(r, JsonToken::Object, "a map", out);
}
JsonResult<> field_from_json(JsonReader& r, OptionMap& out) {
  return lenient_from_json(r, JsonToken::Object, "a map", out);
}
JsonResult<> field_from_json(JsonReader& r, zeb_common::config::KeyPair& out) { return key_pair_from_json(r, out); }
JsonResult<> field_from_json(JsonReader& r, std::optional<Socks5Server>& out) {
  auto s = optional_socks5_server_from_json(r);
  JSON_TRY(s);
  out = std::move(*s);
  return {};
}

// A record of the field tables read into `rec` (a default record), each field by the rule
// of its type; on failure `rec` holds what was read before it.
template <cfg::SettingsRecord Rec>
JsonResult<> settings_record_into(JsonReader& r, const RecordShape& shape, Rec& rec) {
  return record_from_json(r, shape, [&](std::size_t f, JsonReader& rr) -> JsonResult<> {
    JsonResult<> out;
    cfg::visit_field<Rec>(f, [&](const auto& field) { out = field_from_json(rr, rec.*field.member); });
    return out;
  });
}

JsonResult<Socks5Server> socks5_server_from_json(JsonReader& r) {
  Socks5Server rec;
  JSON_TRY(settings_record_into(r, SOCKS5_SERVER_SHAPE, rec));
  return rec;
}

// ---------------------------------------------------------------------------------
// From a buffered value.

JsonResult<> record_from_content(const JsonValue& v, const RecordShape& shape,
                                 FunctionRef<JsonResult<>(std::size_t, const JsonValue&)> read_field) {
  if (v.kind == JsonValue::Kind::Object) {
    std::uint64_t seen = 0;
    for (const JsonMember& m : v.members) {
      const std::size_t f = shape.field_from_name(m.name);
      if (f >= shape.names.size()) continue;
      if (seen >> f & 1) return duplicate_field(shape.names[f]);
      seen |= std::uint64_t{1} << f;
      JSON_TRY(read_field(f, m.value));
    }
    return {};
  }
  if (v.kind == JsonValue::Kind::Array) {
    if (v.items.size() > shape.names.size()) return too_many_fields(shape, v.items.size());
    for (std::size_t i = 0; i < v.items.size(); ++i) JSON_TRY(read_field(i, v.items[i]));
    return {};
  }
  return invalid_type(v.describe(), shape.expected);
}

// Any value that breaks the field's rule, arrays and objects included, keeps the default.
template <class T>
JsonResult<> lenient_from_content(const JsonValue& v, T& out) {
  auto x = read_content<T>(v);
  if (x) out = std::move(*x);
  return {};
}

JsonResult<> key_pair_from_content(const JsonValue& v, zeb_common::config::KeyPair& out) {
  KeyBytes bytes;
  JSON_TRY(lenient_from_content(v, bytes));
  out.secret_key = std::move(bytes.first);
  out.public_key = std::move(bytes.second);
  return {};
}

template <class T>
JsonResult<> field_from_content(const JsonValue& v, T& out) {
  return lenient_from_content(v, out);
}
JsonResult<> field_from_content(const JsonValue& v, zeb_common::config::KeyPair& out) {
  return key_pair_from_content(v, out);
}
JsonResult<> field_from_content(const JsonValue& v, std::optional<Socks5Server>& out) {
  auto s = optional_socks5_server_from_content(v);
  JSON_TRY(s);
  out = std::move(*s);
  return {};
}

template <cfg::SettingsRecord Rec>
JsonResult<Rec> settings_record_from_content(const JsonValue& v, const RecordShape& shape) {
  Rec rec;
  JSON_TRY(record_from_content(v, shape, [&](std::size_t f, const JsonValue& x) -> JsonResult<> {
    JsonResult<> out;
    cfg::visit_field<Rec>(f, [&](const auto& field) { out = field_from_content(x, rec.*field.member); });
    return out;
  }));
  return rec;
}

JsonResult<Config> config_from_content(const JsonValue& v) {
  return settings_record_from_content<Config>(v, CONFIG_SHAPE);
}
JsonResult<Config2> config2_from_content(const JsonValue& v) {
  return settings_record_from_content<Config2>(v, CONFIG2_SHAPE);
}

}  // namespace

// ---------------------------------------------------------------------------------

std::size_t config_field_from_name(std::string_view name) { return position_of(CONFIG_FIELDS, name); }
std::size_t config2_field_from_name(std::string_view name) { return position_of(CONFIG2_FIELDS, name); }
std::size_t socks5_server_field_from_name(std::string_view name) {
  return position_of(SOCKS5_SERVER_FIELDS, name);
}

JsonResult<std::optional<SyncConfigPair>> sync_config_payload_from_json(JsonReader& r) {
  std::optional<SyncConfigPair> payload;
  JSON_TRY(sync_config_payload_into(r, payload));
  return payload;
}

JsonResult<> sync_config_payload_into(JsonReader& r, std::optional<SyncConfigPair>& out) {
  const JsonToken t = r.peek_token();
  if (t == JsonToken::Null) return r.read_null("null");
  if (t != JsonToken::Array) return r.unexpected_value(PAIR_EXPECTED);
  JSON_TRY(r.begin_array(PAIR_EXPECTED));
  JSON_TRY(sync_config_into(r, out.emplace()));
  return r.end_array();
}

JsonResult<std::optional<SyncConfigPair>> sync_config_payload_from_content(const JsonValue& v) {
  if (v.is_null()) return std::optional<SyncConfigPair>();
  auto pair = sync_config_from_content(v);
  JSON_TRY(pair);
  return std::optional<SyncConfigPair>(std::move(*pair));
}

JsonResult<SyncConfigPair> sync_config_from_json(JsonReader& r) {
  SyncConfigPair pair;
  JSON_TRY(sync_config_into(r, pair));
  return pair;
}

JsonResult<> sync_config_into(JsonReader& r, SyncConfigPair& out) {
  JsonTupleReader t(r, 2, PAIR_EXPECTED);
  JSON_TRY(t.element(0));
  JSON_TRY(settings_record_into(r, CONFIG_SHAPE, out.first));
  JSON_TRY(t.element(1));
  return settings_record_into(r, CONFIG2_SHAPE, out.second);
}

JsonResult<SyncConfigPair> sync_config_from_content(const JsonValue& v) {
  auto items = tuple_items(v, 2, PAIR_EXPECTED);
  JSON_TRY(items);
  auto config = config_from_content((*items)[0]);
  JSON_TRY(config);
  auto config2 = config2_from_content((*items)[1]);
  JSON_TRY(config2);
  return SyncConfigPair(std::move(*config), std::move(*config2));
}

JsonResult<std::optional<Socks5Server>> optional_socks5_server_from_json(JsonReader& r) {
  const JsonToken t = r.peek_token();
  if (t == JsonToken::Null) {
    JSON_TRY(r.read_null("null"));
    return std::optional<Socks5Server>();
  }
  if (t != JsonToken::Object && t != JsonToken::Array) return r.unexpected_value(SOCKS5_SERVER_EXPECTED);
  auto s = socks5_server_from_json(r);
  JSON_TRY(s);
  return std::optional<Socks5Server>(std::move(*s));
}

JsonResult<Socks5Server> socks5_server_from_content(const JsonValue& v) {
  return settings_record_from_content<Socks5Server>(v, SOCKS5_SERVER_SHAPE);
}

JsonResult<std::optional<Socks5Server>> optional_socks5_server_from_content(const JsonValue& v) {
  if (v.is_null()) return std::optional<Socks5Server>();
  auto s = socks5_server_from_content(v);
  JSON_TRY(s);
  return std::optional<Socks5Server>(std::move(*s));
}

}  // namespace libvantrel::ipc

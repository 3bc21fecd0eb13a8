#include "ipc/sync_config_reader.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <string>

namespace libvantrel::ipc {

namespace {

using zeb_common::config::Config;
using zeb_common::config::Config2;
using zeb_common::config::OptionMap;
using KeyBytes = std::pair<ByteVec, ByteVec>;
using ConfirmedMap = std::map<std::string, bool>;

constexpr std::array<std::string_view, CONFIG_FIELD_COUNT> CONFIG_FIELDS{
    "id", "enc_id", "password", "salt", "key_pair", "key_confirmed", "keys_confirmed"};
constexpr std::array<std::string_view, CONFIG2_FIELD_COUNT> CONFIG2_FIELDS{
    "rendezvous_server", "nat_type", "serial", "unlock_pin", "trusted_devices", "socks", "options"};
constexpr std::array<std::string_view, SOCKS5_SERVER_FIELD_COUNT> SOCKS5_SERVER_FIELDS{"proxy", "username",
                                                                                       "password"};

constexpr std::string_view CONFIG_EXPECTED = "struct Config";
constexpr std::string_view CONFIG2_EXPECTED = "struct Config2";
constexpr std::string_view SOCKS5_SERVER_EXPECTED = "struct Socks5Server";
constexpr std::string_view PAIR_EXPECTED = "a tuple of size 2";

std::size_t position_of(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return names.size();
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

JsonResult<Socks5Server> socks5_server_from_json(JsonReader& r) {
  Socks5Server s;
  JSON_TRY(record_from_json(r, SOCKS5_SERVER_SHAPE, [&](std::size_t f, JsonReader& rr) -> JsonResult<> {
    switch (f) {
      case 0: return string_from_json(rr, s.proxy);
      case 1: return string_from_json(rr, s.username);
      default: return string_from_json(rr, s.password);
    }
  }));
  return s;
}

JsonResult<Config> config_from_json(JsonReader& r) {
  Config c;
  JSON_TRY(record_from_json(r, CONFIG_SHAPE, [&](std::size_t f, JsonReader& rr) -> JsonResult<> {
    switch (f) {
      case 0: return string_from_json(rr, c.id);
      case 1: return string_from_json(rr, c.enc_id);
      case 2: return string_from_json(rr, c.password);
      case 3: return string_from_json(rr, c.salt);
      case 4: return key_pair_from_json(rr, c.key_pair);
      case 5: return lenient_from_json(rr, JsonToken::Bool, "a boolean", c.key_confirmed);
      default: return lenient_from_json(rr, JsonToken::Object, "a map", c.keys_confirmed);
    }
  }));
  return c;
}

JsonResult<Config2> config2_from_json(JsonReader& r) {
  Config2 c;
  JSON_TRY(record_from_json(r, CONFIG2_SHAPE, [&](std::size_t f, JsonReader& rr) -> JsonResult<> {
    switch (f) {
      case 0: return string_from_json(rr, c.rendezvous_server);
      case 1: return lenient_from_json(rr, JsonToken::Number, "i32", c.nat_type);
      case 2: return lenient_from_json(rr, JsonToken::Number, "i32", c.serial);
      case 3: return string_from_json(rr, c.unlock_pin);
      case 4: return string_from_json(rr, c.trusted_devices);
      case 5: {
        auto s = optional_socks5_server_from_json(rr);
        JSON_TRY(s);
        c.socks = std::move(*s);
        return {};
      }
      default: return lenient_from_json(rr, JsonToken::Object, "a map", c.options);
    }
  }));
  return c;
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

JsonResult<Config> config_from_content(const JsonValue& v) {
  Config c;
  JSON_TRY(record_from_content(v, CONFIG_SHAPE, [&](std::size_t f, const JsonValue& x) -> JsonResult<> {
    switch (f) {
      case 0: return lenient_from_content(x, c.id);
      case 1: return lenient_from_content(x, c.enc_id);
      case 2: return lenient_from_content(x, c.password);
      case 3: return lenient_from_content(x, c.salt);
      case 4: return key_pair_from_content(x, c.key_pair);
      case 5: return lenient_from_content(x, c.key_confirmed);
      default: return lenient_from_content(x, c.keys_confirmed);
    }
  }));
  return c;
}

JsonResult<Config2> config2_from_content(const JsonValue& v) {
  Config2 c;
  JSON_TRY(record_from_content(v, CONFIG2_SHAPE, [&](std::size_t f, const JsonValue& x) -> JsonResult<> {
    switch (f) {
      case 0: return lenient_from_content(x, c.rendezvous_server);
      case 1: return lenient_from_content(x, c.nat_type);
      case 2: return lenient_from_content(x, c.serial);
      case 3: return lenient_from_content(x, c.unlock_pin);
      case 4: return lenient_from_content(x, c.trusted_devices);
      case 5: {
        auto s = optional_socks5_server_from_content(x);
        JSON_TRY(s);
        c.socks = std::move(*s);
        return {};
      }
      default: return lenient_from_content(x, c.options);
    }
  }));
  return c;
}

}  // namespace

// ---------------------------------------------------------------------------------

std::size_t config_field_from_name(std::string_view name) { return position_of(CONFIG_FIELDS, name); }
std::size_t config2_field_from_name(std::string_view name) { return position_of(CONFIG2_FIELDS, name); }
std::size_t socks5_server_field_from_name(std::string_view name) {
  return position_of(SOCKS5_SERVER_FIELDS, name);
}

JsonResult<std::optional<SyncConfigPair>> sync_config_payload_from_json(JsonReader& r) {
  const JsonToken t = r.peek_token();
  if (t == JsonToken::Null) {
    JSON_TRY(r.read_null("null"));
    return std::optional<SyncConfigPair>();
  }
  if (t != JsonToken::Array) return r.unexpected_value(PAIR_EXPECTED);
  JSON_TRY(r.begin_array(PAIR_EXPECTED));
  auto pair = sync_config_from_json(r);
  JSON_TRY(pair);
  JSON_TRY(r.end_array());
  return std::optional<SyncConfigPair>(std::move(*pair));
}

JsonResult<std::optional<SyncConfigPair>> sync_config_payload_from_content(const JsonValue& v) {
  if (v.is_null()) return std::optional<SyncConfigPair>();
  auto pair = sync_config_from_content(v);
  JSON_TRY(pair);
  return std::optional<SyncConfigPair>(std::move(*pair));
}

JsonResult<SyncConfigPair> sync_config_from_json(JsonReader& r) {
  JsonTupleReader t(r, 2, PAIR_EXPECTED);
  JSON_TRY(t.element(0));
  auto config = config_from_json(r);
  JSON_TRY(config);
  JSON_TRY(t.element(1));
  auto config2 = config2_from_json(r);
  JSON_TRY(config2);
  return SyncConfigPair(std::move(*config), std::move(*config2));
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
  Socks5Server s;
  JSON_TRY(record_from_content(v, SOCKS5_SERVER_SHAPE, [&](std::size_t f, const JsonValue& x) -> JsonResult<> {
    switch (f) {
      case 0: return lenient_from_content(x, s.proxy);
      case 1: return lenient_from_content(x, s.username);
      default: return lenient_from_content(x, s.password);
    }
  }));
  return s;
}

JsonResult<std::optional<Socks5Server>> optional_socks5_server_from_content(const JsonValue& v) {
  if (v.is_null()) return std::optional<Socks5Server>();
  auto s = socks5_server_from_content(v);
  JSON_TRY(s);
  return std::optional<Socks5Server>(std::move(*s));
}

}  // namespace libvantrel::ipc

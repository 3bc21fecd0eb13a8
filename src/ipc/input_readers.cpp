#include "ipc/input_readers.h"

#include <array>
#include <span>
#include <utility>

#include "ipc/payload_readers.h"

namespace libvantrel::ipc {

namespace {

constexpr std::size_t KEY_UNIT_COUNT = static_cast<std::size_t>(KeyName::Layout);
constexpr std::string_view KEY_EXPECTED = "enum Key";
constexpr std::string_view MOUSE_BUTTON_EXPECTED = "enum MouseButton";

JsonResult<std::size_t> name_index(std::span<const std::string_view> names, std::string_view name) {
  if (const std::size_t i = find_name(names, name); i != NOT_FOUND) return i;
  return unknown_variant(name, names);
}

// An externally tagged enum whose first `unit_count` variants carry no payload: a name
// string, or an object of exactly one member named after a variant. The payload of the
// other variants is read by `read_payload(index, source)`.
struct ExternalEnum {
  std::span<const std::string_view> names;
  std::size_t unit_count;
  std::string_view expected;
};

// A name string standing for a variant without payload.
JsonResult<std::size_t> unit_name_index(const ExternalEnum& e, std::string_view name) {
  auto i = name_index(e.names, name);
  JSON_TRY(i);
  if (*i >= e.unit_count) return invalid_type("a unit variant name", "a variant with its payload in a map");
  return *i;
}

template <class T>
JsonResult<T> external_from_json(JsonReader& r, const ExternalEnum& e,
                                 FunctionRef<JsonResult<T>(std::size_t, JsonReader&)> read_payload,
                                 FunctionRef<T(std::size_t)> unit) {
  const JsonToken token = r.peek_token();
  if (token == JsonToken::String) {
    auto s = r.read_str(e.expected);
    JSON_TRY(s);
    auto i = unit_name_index(e, *s);
    JSON_TRY(i);
    return unit(*i);
  }
  if (token != JsonToken::Object) return r.unexpected_value(e.expected);
  JSON_TRY(r.begin_object(e.expected));
  auto name = r.next_member(0);
  JSON_TRY(name);
  if (!*name) return invalid_length(0, "a map of one member");
  auto i = name_index(e.names, **name);
  JSON_TRY(i);
  std::optional<T> out;
  if (*i < e.unit_count) {
    JSON_TRY(unit_variant_payload_from_json(e.expected, e.names[*i], r));
    out.emplace(unit(*i));
  } else {
    auto v = read_payload(*i, r);
    JSON_TRY(v);
    out.emplace(std::move(*v));
  }
  auto more = r.next_member(1);
  JSON_TRY(more);
  if (*more) return invalid_length(2, "a map of one member");
  return std::move(*out);
}

template <class T>
JsonResult<T> external_from_content(const JsonValue& v, const ExternalEnum& e,
                                    FunctionRef<JsonResult<T>(std::size_t, const JsonValue&)> read_payload,
                                    FunctionRef<T(std::size_t)> unit) {
  if (v.kind == JsonValue::Kind::String) {
    auto i = unit_name_index(e, v.string);
    JSON_TRY(i);
    return unit(*i);
  }
  if (v.kind != JsonValue::Kind::Object) return invalid_type(v.describe(), e.expected);
  if (v.members.size() != 1) return invalid_length(v.members.size(), "a map of one member");
  const JsonMember& m = v.members.front();
  auto i = name_index(e.names, m.name);
  JSON_TRY(i);
  if (*i >= e.unit_count) return read_payload(*i, m.value);
  // A buffered unit may also be written as an empty object.
  const bool empty_object = m.value.kind == JsonValue::Kind::Object && m.value.members.empty();
  if (!empty_object) JSON_TRY(unit_variant_payload_from_content(e.expected, e.names[*i], m.value));
  return unit(*i);
}

constexpr ExternalEnum KEY_ENUM{KEY_NAMES, KEY_UNIT_COUNT, KEY_EXPECTED};
constexpr ExternalEnum MOUSE_BUTTON_ENUM{MOUSE_BUTTON_NAMES, MOUSE_BUTTON_NAMES.size(), MOUSE_BUTTON_EXPECTED};

Key unit_key(std::size_t i) { return Key(static_cast<KeyName>(i)); }
MouseButton unit_button(std::size_t i) { return static_cast<MouseButton>(i); }

// The character of {"Layout": "x"}: the string must hold exactly one Unicode scalar value.
// Its UTF-8 is valid (the frame and every decoded escape are checked), so the lead byte
// gives the length.
JsonResult<Key> layout_key(std::string_view s) {
  std::size_t len = 0;
  char32_t c = 0;
  if (!s.empty()) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len && k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  }
  if (s.empty() || s.size() != len) return invalid_value("a string", "a character");
  return Key::character(c);
}

JsonResult<Key> key_payload_from_json(std::size_t i, JsonReader& r) {
  if (i == static_cast<std::size_t>(KeyName::Layout)) {
    auto s = r.read_str("a character");
    JSON_TRY(s);
    return layout_key(*s);
  }
  auto code = read_u16(r);
  JSON_TRY(code);
  return Key::raw_code(*code);
}

JsonResult<Key> key_payload_from_content(std::size_t i, const JsonValue& v) {
  if (i == static_cast<std::size_t>(KeyName::Layout)) {
    if (v.kind != JsonValue::Kind::String) return invalid_type(v.describe(), "a character");
    return layout_key(v.string);
  }
  auto code = read_u16(v);
  JSON_TRY(code);
  return Key::raw_code(*code);
}

JsonResult<MouseButton> no_button_payload(std::size_t, JsonReader& r) {
  return r.unexpected_value(MOUSE_BUTTON_EXPECTED);
}
JsonResult<MouseButton> no_button_payload_content(std::size_t, const JsonValue& v) {
  return invalid_type(v.describe(), MOUSE_BUTTON_EXPECTED);
}

}  // namespace

JsonResult<std::size_t> key_variant_from_str(std::string_view name) { return name_index(KEY_NAMES, name); }

JsonResult<Key> key_from_json(JsonReader& r) {
  return external_from_json<Key>(r, KEY_ENUM, key_payload_from_json, unit_key);
}

JsonResult<Key> key_from_content(const JsonValue& v) {
  return external_from_content<Key>(v, KEY_ENUM, key_payload_from_content, unit_key);
}

JsonResult<std::size_t> mouse_button_variant_from_str(std::string_view name) {
  return name_index(MOUSE_BUTTON_NAMES, name);
}

JsonResult<MouseButton> mouse_button_from_json(JsonReader& r) {
  return external_from_json<MouseButton>(r, MOUSE_BUTTON_ENUM, no_button_payload, unit_button);
}

JsonResult<MouseButton> mouse_button_from_content(const JsonValue& v) {
  return external_from_content<MouseButton>(v, MOUSE_BUTTON_ENUM, no_button_payload_content, unit_button);
}

JsonResult<Data> data_keyboard_from_json(JsonReader& r) { return data_payload_as<data::Keyboard>(r); }
JsonResult<Data> data_keyboard_from_content(const JsonValue& v) { return data_payload_as<data::Keyboard>(v); }
JsonResult<Data> data_keyboard_response_from_json(JsonReader& r) {
  return data_payload_as<data::KeyboardResponse>(r);
}
JsonResult<Data> data_keyboard_response_from_content(const JsonValue& v) {
  return data_payload_as<data::KeyboardResponse>(v);
}
JsonResult<Data> data_mouse_from_json(JsonReader& r) { return data_payload_as<data::Mouse>(r); }
JsonResult<Data> data_mouse_from_content(const JsonValue& v) { return data_payload_as<data::Mouse>(v); }

}  // namespace libvantrel::ipc

#include "ipc/json_reader.h"

#include <fmt/format.h>

namespace libvantrel::ipc {

namespace {
JsonResult<ByteVec> read_byte_string_text(JsonReader& r, bool split_broken_pairs) {
  switch (r.peek_token()) {
    case JsonToken::Array: return read_bytes(r);
    case JsonToken::String: {
      auto s = r.read_str_lenient("byte array", split_broken_pairs);
      JSON_TRY(s);
      return ByteVec(s->begin(), s->end());
    }
    default: return r.unexpected_value("byte array");
  }
}
}  // namespace

JsonResult<ByteVec> read_byte_string(JsonReader& r) { return read_byte_string_text(r, true); }
JsonResult<ByteVec> read_block_byte_string(JsonReader& r) { return read_byte_string_text(r, false); }

JsonResult<ByteVec> read_byte_string(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::Array) return read_bytes(v);
  if (v.kind == JsonValue::Kind::String) return ByteVec(v.string.begin(), v.string.end());
  return invalid_type(v.describe(), "byte array");
}

namespace {
constexpr std::array<std::string_view, 2> RESULT_NAMES{"Ok", "Err"};

JsonFailure bare_result_name(std::string_view s) {
  if (s == "Ok" || s == "Err") return invalid_type("unit variant", "newtype variant");
  return unknown_variant(s, RESULT_NAMES);
}
}  // namespace

JsonResult<ByteResult> read_byte_result(JsonReader& r) {
  switch (r.peek_token()) {
    case JsonToken::String: {
      auto s = r.read_str();
      JSON_TRY(s);
      return bare_result_name(*s);
    }
    case JsonToken::Object: break;
    default:
      if (r.at_end()) return r.unexpected_value("`Ok` or `Err`");
      return r.syntax_error("expected `Ok` or `Err`");
  }
  JSON_TRY(r.begin_object("`Ok` or `Err`"));
  auto name = r.next_member_name(0);
  JSON_TRY(name);
  if (!*name) return r.syntax_error("expected `Ok` or `Err`");
  const std::size_t which = find_name(RESULT_NAMES, **name);
  if (which == NOT_FOUND) return unknown_variant(**name, RESULT_NAMES);
  JSON_TRY(r.expect(':'));
  ByteResult out;
  if (which == 0) {
    auto b = read_bytes(r);
    JSON_TRY(b);
    out = ByteResult::ok(std::move(*b));
  } else {
    auto s = r.read_string();
    JSON_TRY(s);
    out = ByteResult::err(std::move(*s));
  }
  if (!r.eat('}')) return r.at_end() ? r.unexpected_value("`}`") : r.syntax_error("expected `}`");
  r.leave();
  return out;
}

JsonResult<ByteResult> read_byte_result(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::String) return bare_result_name(v.string);
  if (v.kind != JsonValue::Kind::Object) return invalid_type(v.describe(), "`Ok` or `Err`");
  if (v.members.size() != 1) return invalid_length(v.members.size(), "a map of one member");
  const JsonMember& m = v.members.front();
  const std::size_t which = find_name(RESULT_NAMES, m.name);
  if (which == NOT_FOUND) return unknown_variant(m.name, RESULT_NAMES);
  if (which == 0) {
    auto b = read_bytes(m.value);
    JSON_TRY(b);
    return ByteResult::ok(std::move(*b));
  }
  auto s = read_string(m.value);
  JSON_TRY(s);
  return ByteResult::err(std::move(*s));
}

JsonResult<> unit_variant_payload_from_json(std::string_view enum_name, std::string_view variant, JsonReader& r) {
  if (r.peek_token() == JsonToken::Null) return r.read_null("null");
  return r.unexpected_value(fmt::format("unit variant {}::{}", enum_name, variant));
}

JsonResult<> unit_variant_payload_from_content(std::string_view enum_name, std::string_view variant,
                                               const JsonValue& v) {
  if (v.is_null()) return {};
  return invalid_type(v.describe(), fmt::format("unit variant {}::{}", enum_name, variant));
}

// ---------------------------------------------------------------------------------
// Enums.

JsonResult<std::size_t> tag_from_json(JsonReader& r, NameLookup names) {
  JSON_TRY(r.expect(':'));
  return read_unit_variant(r, names);
}

namespace enum_detail {

JsonResult<> read_enum_json(JsonReader& r, const EnumCallbacks& cb) {
  const JsonToken t = r.peek_token();
  if (t == JsonToken::Array) {
    JSON_TRY(r.begin_array(cb.expected));
    if (r.eat(']')) return invalid_length(0, cb.expected);
    auto tag = variant_from_json(r, cb.names);
    JSON_TRY(tag);
    if (r.eat(']')) return invalid_length(1, cb.expected);
    if (!r.eat(',')) return r.at_end() ? r.unexpected_value("`,`") : r.syntax_error("expected `,` or `]`");
    if (r.peek() == ']') return json_fail(JsonErrorKind::TrailingComma, "trailing comma");
    JSON_TRY(cb.from_json(*tag, r));
    return r.end_array();
  }
  if (t != JsonToken::Object) return r.unexpected_value(cb.expected);
  JSON_TRY(r.begin_object(cb.expected));
  std::optional<std::size_t> tag;
  bool content = false;
  Slot<JsonValue> buffered;
  std::size_t i = 0;
  // The form our writers produce, compact with the tag first ({"t":"Name","c":...), is
  // taken straight to its payload; anything else is read from the "{" by the loop below.
  const std::size_t after_brace = r.position();
  std::optional<std::string_view> tag_text;
  std::size_t found = NOT_FOUND;
  if (r.eat_exact("\"t\":") && (tag_text = r.eat_plain_string()) && (found = cb.names.find(*tag_text)) != NOT_FOUND &&
      r.eat_exact(",\"c\":")) {
    tag = found;
    content = true;
    i = 2;
    JSON_TRY(cb.from_json(found, r));
  } else {
    r.rewind(after_brace);
  }
  for (;; ++i) {
    auto name = r.next_member_name(i);
    JSON_TRY(name);
    if (!*name) break;
    if (**name == "t") {
      if (tag) return duplicate_field("t");
      auto v = tag_from_json(r, cb.names);
      JSON_TRY(v);
      tag = *v;
      if (buffered.full()) {
        JSON_TRY(cb.from_content(*tag, buffered.value()));
        buffered.reset();
      }
    } else if (**name == "c") {
      if (content) return duplicate_field("c");
      content = true;
      JSON_TRY(r.expect(':'));
      if (tag) {
        JSON_TRY(cb.from_json(*tag, r));
      } else {
        auto v = read_json_value(r);
        JSON_TRY(v);
        buffered.emplace(std::move(*v));
      }
    } else {
      JSON_TRY(r.expect(':'));
      JSON_TRY(r.skip_value());
    }
  }
  if (!tag) return missing_field("t");
  if (!content) return cb.absent(*tag);
  return {};
}

namespace {
// The tag of a buffered object form: a name string, or one member named after a variant
// holding null or an empty object.
JsonResult<std::size_t> tag_from_content(const JsonValue& v, NameLookup names) {
  if (v.kind == JsonValue::Kind::String) {
    const std::size_t i = names.find(v.string);
    if (i == NOT_FOUND) return unknown_variant(v.string, names.names());
    return i;
  }
  if (v.kind != JsonValue::Kind::Object) return invalid_type(v.describe(), "variant identifier");
  if (v.members.size() != 1) return invalid_length(v.members.size(), "a map of one member");
  const JsonMember& m = v.members.front();
  const std::size_t i = names.find(m.name);
  if (i == NOT_FOUND) return unknown_variant(m.name, names.names());
  const bool unit = m.value.is_null() || (m.value.kind == JsonValue::Kind::Object && m.value.members.empty());
  if (!unit) return invalid_type(m.value.describe(), "unit");
  return i;
}
}  // namespace

JsonResult<> read_enum_content(const JsonValue& v, std::string_view expected, NameLookup names,
                               FunctionRef<JsonResult<>(std::size_t, const JsonValue&)> from_content,
                               FunctionRef<JsonResult<>(std::size_t)> absent) {
  if (v.kind == JsonValue::Kind::Array) {
    const std::size_t n = v.items.size();
    if (n == 0) return invalid_length(0, expected);
    const JsonValue& first = v.items[0];
    std::size_t tag = 0;
    if (first.kind == JsonValue::Kind::String) {
      tag = names.find(first.string);
      if (tag == NOT_FOUND) return unknown_variant(first.string, names.names());
    } else if (first.kind == JsonValue::Kind::UInt) {
      if (first.uint >= names.names().size()) {
        return invalid_value(fmt::format("integer `{}`", first.uint),
                             fmt::format("variant index 0 <= i < {}", names.names().size()));
      }
      tag = static_cast<std::size_t>(first.uint);
    } else {
      return invalid_type(first.describe(), "variant identifier");
    }
    if (n == 1) return invalid_length(1, expected);
    if (n > 2) return invalid_length(n, "2 elements in sequence");
    return from_content(tag, v.items[1]);
  }
  if (v.kind != JsonValue::Kind::Object) return invalid_type(v.describe(), expected);
  std::optional<std::size_t> tag;
  const JsonValue* content = nullptr;
  for (const JsonMember& m : v.members) {
    if (m.name == "t") {
      if (tag) return duplicate_field("t");
      auto i = tag_from_content(m.value, names);
      JSON_TRY(i);
      tag = *i;
    } else if (m.name == "c") {
      if (content) return duplicate_field("c");
      content = &m.value;
    }
  }
  if (!tag) return missing_field("t");
  if (!content) return absent(*tag);
  return from_content(*tag, *content);
}

}  // namespace enum_detail

}  // namespace libvantrel::ipc

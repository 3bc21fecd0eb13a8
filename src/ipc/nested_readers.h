// Table-driven reading of records and of the nested adjacently tagged enums inside `Data`
// payloads (`FS`, `DataKeyboard`, `DataMouse`, `CustomEvent`, ...), on top of the
// envelope reader of json_reader.h (`read_enum`).
//
// Records. A record's fields are declared in record_fields.h (`RecordFields<Rec>`):
//
//   auto rec = read_record<data::FileReadDone>(r, "struct variant Data::FileReadDone");
//
// `read_record` reads an object only (exact names after escapes are decoded; members of
// other names skipped whatever they hold; a field met twice is duplicate field, found
// before its value is read; at "}" the first field not met, in declaration order, is
// missing field; any other value, an array included, is invalid type `expected`), from the
// text or from a buffered value alike. Members of `Rec` that are not listed keep their
// default. A field is read by JsonRead of its C++ type, or by the reader of the form named
// with `record_field_as<Form>(...)` (AsBlockByteString: BlockByteStringRead).
//
// Nested enums. Specialise `NestedEnumInfo<E>` for a TaggedUnion `E` with its name and
// the expectation of its envelope:
//
//   template <> struct NestedEnumInfo<DataMouse> {
//     static constexpr std::string_view NAME = "DataMouse";
//     static constexpr std::string_view EXPECTED = "adjacently tagged enum DataMouse";
//   };
//
// Then `read_json<E>` / `read_content<E>` (and so tuples, pairs and options holding E) read
// the envelope by the rules of `read_enum` (json_reader.h): the object {"t":..,"c":..} in
// either order with other members skipped, or the array [tag, payload]; from a buffered
// value also the variant index in place of the tag of the array form and {"Name":{}} as
// the tag of the object form. Each variant V's payload is read by `NestedVariantRead<E, V>`,
// whose default follows V's shape:
//   - an empty struct (a unit variant): null only, else invalid type "unit variant E::V";
//     complete without "c";
//   - a record (RecordFields<V> specialised): `read_record` with "struct variant E::V";
//     without "c": missing field "c";
//   - a member `payload` of type T: read_json<T>; without "c": absent when T is an
//     optional, else missing field "c".
// Specialise `NestedVariantRead<E, V>` for any other rule, with
//   static JsonResult<V> from_json(JsonReader&);
//   static JsonResult<V> from_content(const JsonValue&);
//   static JsonResult<V> absent();            // the envelope had "t" but no "c"
//
// Put every specialisation (NestedEnumInfo, NestedVariantRead) in the header that declares
// the type's readers, so that each translation unit reading the type sees
// the same ones.
//
// Readers keep nothing of a failed read and never throw; descriptions are for diagnosis.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "ipc/data.h"
#include "ipc/json_reader.h"
#include "ipc/record_fields.h"

namespace libvantrel::ipc {

// ---------------------------------------------------------------------------------
// Records.

// Bytes given as an array of integers 0..255 or as a string taken as the bytes of its
// text (read_byte_string: leniently from the text, strictly from a buffered value).
struct ByteStringRead {
  static JsonResult<ByteVec> from_json(JsonReader& r) { return read_byte_string(r); }
  static JsonResult<ByteVec> from_content(const JsonValue& v) { return read_byte_string(v); }
};
// A file block's data: as ByteStringRead, but from the text a broken surrogate pair of
// escapes is refused (read_block_byte_string).
struct BlockByteStringRead {
  static JsonResult<ByteVec> from_json(JsonReader& r) { return read_block_byte_string(r); }
  static JsonResult<ByteVec> from_content(const JsonValue& v) { return read_byte_string(v); }
};

// The field index of member name `name` (exact, case-sensitive), or the field count for
// a name that is no field (a member the reader skips). Never fails.
template <RecordWithFields Rec>
constexpr std::size_t record_field_from_str(std::string_view name) {
  constexpr auto& names = RECORD_FIELD_NAMES<Rec>;
  const std::size_t i = find_name(names, name);
  return i == NOT_FOUND ? names.size() : i;
}

namespace nested_detail {
template <class Field>
struct FieldReader;
// The reader of each form: JsonRead of the type, or the reader a form names.
template <class Form, class T>
struct FormReader;
template <class T>
struct FormReader<AsItsType, T> : JsonRead<T> {};
template <class T>
struct FormReader<AsBlockByteString, T> : BlockByteStringRead {};

template <class Rec, class T, class Form>
struct FieldReader<RecordField<Rec, T, Form>> {
  static JsonResult<T> read(JsonReader& r) { return FormReader<Form, T>::from_json(r); }
  static JsonResult<T> read(const JsonValue& v) { return FormReader<Form, T>::from_content(v); }
};

// Reads field `index` of `fields` from `src` into `rec`.
template <class Src, class Rec, class... F>
JsonResult<> read_field_at(std::size_t index, Src& src, Rec& rec, const std::tuple<F...>& fields) {
  JsonResult<> out;
  std::size_t k = 0;
  auto one = [&](const auto& field) {
    if (k++ != index) return;
    auto v = FieldReader<std::remove_cvref_t<decltype(field)>>::read(src);
    if (!v.has_value()) {
      out = JsonFailure(std::move(v).error());
      return;
    }
    rec.*(field.member) = std::move(*v);
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, fields);
  return out;
}
}  // namespace nested_detail

template <RecordWithFields Rec, class Src>
JsonResult<Rec> read_record(Src& src, std::string_view expected);

// ---------------------------------------------------------------------------------
// Nested enums.

// Specialise with NAME ("FS") and EXPECTED ("adjacently tagged enum FS").
template <class E>
struct NestedEnumInfo;

template <class E>
concept NestedEnum = requires {
  NestedEnumInfo<E>::NAME;
  NestedEnumInfo<E>::EXPECTED;
  E::VARIANT_NAMES;
};

namespace nested_detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// "struct variant E::V", built once per variant.
template <class E, class V>
const std::string& struct_expected() {
  static const std::string s = fmt::format("struct variant {}::{}", NestedEnumInfo<E>::NAME, V::NAME);
  return s;
}
}  // namespace nested_detail

template <class E, class V, class = void>
struct NestedVariantRead {
  static JsonResult<V> from_json(JsonReader& r) {
    if constexpr (std::is_empty_v<V>) {
      JSON_TRY(unit_variant_payload_from_json(NestedEnumInfo<E>::NAME, V::NAME, r));
      return V{};
    } else if constexpr (RecordWithFields<V>) {
      return read_record<V>(r, nested_detail::struct_expected<E, V>());
    } else {
      auto p = read_json<decltype(V::payload)>(r);
      JSON_TRY(p);
      return V{std::move(*p)};
    }
  }
  static JsonResult<V> from_content(const JsonValue& v) {
    if constexpr (std::is_empty_v<V>) {
      JSON_TRY(unit_variant_payload_from_content(NestedEnumInfo<E>::NAME, V::NAME, v));
      return V{};
    } else if constexpr (RecordWithFields<V>) {
      return read_record<V>(v, nested_detail::struct_expected<E, V>());
    } else {
      auto p = read_content<decltype(V::payload)>(v);
      JSON_TRY(p);
      return V{std::move(*p)};
    }
  }
  static JsonResult<V> absent() {
    if constexpr (std::is_empty_v<V>) {
      return V{};
    } else if constexpr (!RecordWithFields<V> && requires { V::payload; }) {
      if constexpr (nested_detail::IsOptional<decltype(V::payload)>::value) return V{};
      return missing_field("c");
    } else {
      return missing_field("c");
    }
  }
};

namespace nested_detail {
template <class E, std::size_t I>
using Alt = std::variant_alternative_t<I, typename E::Variant>;

template <class E, std::size_t I>
JsonResult<E> alt_from_json(JsonReader& r) {
  auto v = NestedVariantRead<E, Alt<E, I>>::from_json(r);
  JSON_TRY(v);
  return E{std::move(*v)};
}
template <class E, std::size_t I>
JsonResult<E> alt_from_content(const JsonValue& c) {
  auto v = NestedVariantRead<E, Alt<E, I>>::from_content(c);
  JSON_TRY(v);
  return E{std::move(*v)};
}
template <class E, std::size_t I>
JsonResult<E> alt_absent() {
  auto v = NestedVariantRead<E, Alt<E, I>>::absent();
  JSON_TRY(v);
  return E{std::move(*v)};
}

template <class E, std::size_t... Is>
constexpr auto from_json_table(std::index_sequence<Is...>) {
  return std::array<JsonResult<E> (*)(JsonReader&), sizeof...(Is)>{&alt_from_json<E, Is>...};
}
template <class E, std::size_t... Is>
constexpr auto from_content_table(std::index_sequence<Is...>) {
  return std::array<JsonResult<E> (*)(const JsonValue&), sizeof...(Is)>{&alt_from_content<E, Is>...};
}
template <class E, std::size_t... Is>
constexpr auto absent_table(std::index_sequence<Is...>) {
  return std::array<JsonResult<E> (*)(), sizeof...(Is)>{&alt_absent<E, Is>...};
}

JsonFailure no_such_nested_variant(std::string_view enum_name, std::size_t variant);
}  // namespace nested_detail

// The payload of variant `variant` of E, read from the text (the reader standing before
// the value of "c" or the second element of the array form).
template <NestedEnum E>
JsonResult<E> nested_payload_from_json(std::size_t variant, JsonReader& r) {
  static constexpr auto table = nested_detail::from_json_table<E>(std::make_index_sequence<E::VARIANT_COUNT>());
  if (variant >= table.size()) return nested_detail::no_such_nested_variant(NestedEnumInfo<E>::NAME, variant);
  return table[variant](r);
}
// The same from a buffered value.
template <NestedEnum E>
JsonResult<E> nested_payload_from_content(std::size_t variant, const JsonValue& v) {
  static constexpr auto table = nested_detail::from_content_table<E>(std::make_index_sequence<E::VARIANT_COUNT>());
  if (variant >= table.size()) return nested_detail::no_such_nested_variant(NestedEnumInfo<E>::NAME, variant);
  return table[variant](v);
}
// Variant `variant` of E when its envelope has "t" but no "c".
template <NestedEnum E>
JsonResult<E> nested_payload_absent(std::size_t variant) {
  static constexpr auto table = nested_detail::absent_table<E>(std::make_index_sequence<E::VARIANT_COUNT>());
  if (variant >= table.size()) return nested_detail::no_such_nested_variant(NestedEnumInfo<E>::NAME, variant);
  return table[variant]();
}

// The envelope reader of E for read_enum.
template <NestedEnum E>
inline constexpr EnumReader<E> NESTED_ENUM_READER{NestedEnumInfo<E>::EXPECTED, E::VARIANT_NAMES,
                                                  &nested_payload_from_json<E>, &nested_payload_from_content<E>,
                                                  &nested_payload_absent<E>};

// A JSON string naming a variant of E: its index (variant_from_json).
template <NestedEnum E>
JsonResult<std::size_t> nested_variant_from_json(JsonReader& r) {
  return variant_from_json(r, E::VARIANT_NAMES);
}
// Standing right after the member name "t": the colon and E's tag (tag_from_json).
template <NestedEnum E>
JsonResult<std::size_t> nested_tag_from_json(JsonReader& r) {
  return tag_from_json(r, E::VARIANT_NAMES);
}

}  // namespace libvantrel::ipc

template <libvantrel::ipc::NestedEnum E>
struct zeb_common::json::JsonRead<E> {
  static JsonResult<E> from_json(JsonReader& r) {
    return libvantrel::ipc::read_enum(r, libvantrel::ipc::NESTED_ENUM_READER<E>);
  }
  static JsonResult<E> from_content(const JsonValue& v) {
    return libvantrel::ipc::read_enum(v, libvantrel::ipc::NESTED_ENUM_READER<E>);
  }
};

namespace libvantrel::ipc {

// A variant name given as raw bytes, matched exactly against `names`: its index. Other
// bytes are unknown variant, naming them as text (invalid UTF-8 sequences shown as U+FFFD).
JsonResult<std::size_t> variant_from_bytes(std::span<const std::uint8_t> bytes,
                                           std::span<const std::string_view> names);

// "Cursor" 0, "Clear" 1, "Exit" 2; anything else unknown variant.
JsonResult<std::size_t> custom_event_variant_from_bytes(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------------
// `Data` messages whose payload is one value read by JsonRead (a nested enum, a tuple, a
// scalar, ...): read it and wrap it in the alternative `Alt` (e.g. data::FS).

template <class Alt>
JsonResult<Data> data_payload_as(JsonReader& r) {
  auto p = read_json<decltype(Alt::payload)>(r);
  JSON_TRY(p);
  return Data{Alt{std::move(*p)}};
}
template <class Alt>
JsonResult<Data> data_payload_as(const JsonValue& v) {
  auto p = read_content<decltype(Alt::payload)>(v);
  JSON_TRY(p);
  return Data{Alt{std::move(*p)}};
}

// A `Data` record variant read by read_record, wrapped as the message.
template <RecordWithFields Alt, class Src>
JsonResult<Data> data_record_as(Src& src, std::string_view expected) {
  auto rec = read_record<Alt>(src, expected);
  JSON_TRY(rec);
  return Data{std::move(*rec)};
}

// Defines `<stem>_from_json` and `<stem>_from_content` of the `Data` record variant
// data::Rec, read by read_record with "struct variant Data::Rec".
#define VANTREL_DATA_RECORD_READERS(stem, Rec)                                 \
  JsonResult<Data> stem##_from_json(JsonReader& r) {                           \
    return data_record_as<data::Rec>(r, "struct variant Data::" #Rec);        \
  }                                                                            \
  JsonResult<Data> stem##_from_content(const JsonValue& v) {                   \
    return data_record_as<data::Rec>(v, "struct variant Data::" #Rec);        \
  }

// ---------------------------------------------------------------------------------
// Definitions.

template <RecordWithFields Rec, class Src>
JsonResult<Rec> read_record(Src& src, std::string_view expected) {
  Rec rec{};
  auto done = read_struct_fields(src, expected, RECORD_FIELD_NAMES<Rec>, [&](std::size_t i, auto& s) {
    return nested_detail::read_field_at(i, s, rec, RecordFields<Rec>::fields);
  });
  JSON_TRY(done);
  return rec;
}

}  // namespace libvantrel::ipc

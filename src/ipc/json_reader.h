// Reading the JSON text of an IPC frame: the payload rules that sit on the JSON engine
// (zeb_common/json/reader.h): the lenient byte strings, the Ok/Err byte result, unit
// variants and the adjacently tagged enums with the buffered value of a payload met
// before its tag.
//
// The descriptions of a failure never reach a log or a peer: the frame decoder drops them.
//
// Writing a payload reader (the usual shapes):
//
//   // A record: see read_struct in the engine.
//   JsonResult<Data> file_read_done_from_json(JsonReader& r) {
//     auto rec = read_struct<data::FileReadDone>(r, "struct variant Data::FileReadDone",
//                                                json_field("id", &data::FileReadDone::id),
//                                                json_field("file_num", &data::FileReadDone::file_num),
//                                                json_field("conn_id", &data::FileReadDone::conn_id));
//     JSON_TRY(rec);
//     return Data{std::move(*rec)};
//   }
//
//   // A nested adjacently tagged enum: a table of its names and three functions.
//   constexpr EnumReader<DataMouse> MOUSE{"adjacently tagged enum DataMouse", DataMouse::VARIANT_NAMES,
//                                         mouse_payload_from_json, mouse_payload_from_content,
//                                         mouse_payload_absent};
//   auto m = read_enum(r, MOUSE);
#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ipc/data.h"
#include "zeb_common/json/reader.h"

namespace libvantrel::ipc {

// The payload readers are written in the engine's terms.
using namespace zeb_common::json;

// ---------------------------------------------------------------------------------
// Payload values beyond the engine's plain types.

// A byte string: a byte array, or a string taken as the bytes of its text (from the text
// by the lenient rules of read_str_lenient); any other value is invalid type "byte array".
JsonResult<ByteVec> read_byte_string(JsonReader& r);
JsonResult<ByteVec> read_byte_string(const JsonValue& v);
// The byte string of a file block's data: as read_byte_string, except that from the text
// a leading surrogate escape followed directly by a \u escape that is not a trailing
// surrogate is refused.
JsonResult<ByteVec> read_block_byte_string(JsonReader& r);
JsonResult<ByteResult> read_byte_result(JsonReader& r);
JsonResult<ByteResult> read_byte_result(const JsonValue& v);

// The payload of a unit variant of enum `enum_name`: null only; another value is invalid
// type, expected "unit variant <enum_name>::<variant>".
JsonResult<> unit_variant_payload_from_json(std::string_view enum_name, std::string_view variant, JsonReader& r);
JsonResult<> unit_variant_payload_from_content(std::string_view enum_name, std::string_view variant,
                                               const JsonValue& v);

// ---------------------------------------------------------------------------------
// Adjacently tagged enums ("t" names the variant, "c" holds its payload).

// Standing right after the member name "t": the colon, then the tag (read_unit_variant): a
// variant-name string, or an object of exactly one member named after a variant whose value
// is null (another value: invalid type "unit"; a second member: syntax). Any other tag value
// is a syntax failure. The one-member object takes a budget unit while open.
JsonResult<std::size_t> tag_from_json(JsonReader& r, NameLookup names);

// The reading of one enum E: its expectation text ("adjacently tagged enum E"), variant
// names, and the readers of a variant's payload from the text and from a buffered value,
// and of a variant whose "c" is absent (a unit variant is complete; an optional payload is
// absent; anything else: missing_field("c")).
template <class E>
struct EnumReader {
  std::string_view expected;
  NameLookup names;
  JsonResult<E> (*payload_from_json)(std::size_t variant, JsonReader& r);
  JsonResult<E> (*payload_from_content)(std::size_t variant, const JsonValue& v);
  JsonResult<E> (*payload_absent)(std::size_t variant);
};

namespace enum_detail {
// Room for one value, filled at most once. Unlike std::optional it does not clear its
// storage when created, which matters for a value as large as `Data` on every frame.
template <class T>
class Slot {
 public:
  Slot() {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() { reset(); }
  void emplace(T&& v) {
    reset();
    ::new (static_cast<void*>(storage_)) T(std::move(v));
    full_ = true;
  }
  void reset() {
    if (full_) value().~T();
    full_ = false;
  }
  bool full() const { return full_; }
  T& value() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
  bool full_ = false;
};

struct EnumCallbacks {
  std::string_view expected;
  NameLookup names;
  FunctionRef<JsonResult<>(std::size_t, JsonReader&)> from_json;
  FunctionRef<JsonResult<>(std::size_t, const JsonValue&)> from_content;
  FunctionRef<JsonResult<>(std::size_t)> absent;
};
JsonResult<> read_enum_json(JsonReader& r, const EnumCallbacks& cb);
JsonResult<> read_enum_content(const JsonValue& v, std::string_view expected, NameLookup names,
                               FunctionRef<JsonResult<>(std::size_t, const JsonValue&)> from_content,
                               FunctionRef<JsonResult<>(std::size_t)> absent);
}  // namespace enum_detail

// Reads one enum value from the text:
//   - array form [tag, payload]: "]" at once is invalid length 0; the tag must be a string
//     (variant_from_json); "]" after it is invalid length 1 (unit variants too); then the
//     payload; then "]" (a comma then "]" is trailing comma, a third element trailing
//     characters);
//   - object form: members in text order; "t" read by tag_from_json, "c" read straight
//     from the text when "t" came first, else buffered whole (read_json_value) and read
//     from the buffer once "t" is known; other members skipped wherever they stand; a
//     second "t" or "c" is duplicate field; no "t" is missing field "t"; no "c" after "t"
//     asks payload_absent;
//   - any other value: invalid type `expected`. The bracket takes a budget unit.
//   `out` (anything with emplace(E&&)) receives the value; on a failure it may hold a value
//   or not.
template <class E, class Out>
JsonResult<> read_enum_into(JsonReader& r, const EnumReader<E>& spec, Out& out) {
  return enum_detail::read_enum_json(
      r, {spec.expected, spec.names,
          [&](std::size_t i, JsonReader& rr) -> JsonResult<> {
            auto v = spec.payload_from_json(i, rr);
            JSON_TRY(v);
            out.emplace(std::move(*v));
            return {};
          },
          [&](std::size_t i, const JsonValue& c) -> JsonResult<> {
            auto v = spec.payload_from_content(i, c);
            JSON_TRY(v);
            out.emplace(std::move(*v));
            return {};
          },
          [&](std::size_t i) -> JsonResult<> {
            auto v = spec.payload_absent(i);
            JSON_TRY(v);
            out.emplace(std::move(*v));
            return {};
          }});
}
template <class E>
JsonResult<E> read_enum(JsonReader& r, const EnumReader<E>& spec) {
  enum_detail::Slot<E> out;
  JSON_TRY(read_enum_into(r, spec, out));
  return std::move(out.value());
}
// Reads one enum value from a buffered value, by the same rules, plus two forms only a
// buffered value may take: in the array form a non-negative integer below the number of
// variants in place of the tag string (the variant index), and in the one-member object
// of "t" an empty object in place of null. An array of more than two elements is
// invalid length.
template <class E>
JsonResult<E> read_enum(const JsonValue& v, const EnumReader<E>& spec) {
  enum_detail::Slot<E> out;
  auto done = enum_detail::read_enum_content(
      v, spec.expected, spec.names,
      [&](std::size_t i, const JsonValue& c) -> JsonResult<> {
        auto x = spec.payload_from_content(i, c);
        JSON_TRY(x);
        out.emplace(std::move(*x));
        return {};
      },
      [&](std::size_t i) -> JsonResult<> {
        auto x = spec.payload_absent(i);
        JSON_TRY(x);
        out.emplace(std::move(*x));
        return {};
      });
  JSON_TRY(done);
  return std::move(out.value());
}

}  // namespace libvantrel::ipc

namespace zeb_common::json {

// ByteResult: an object of exactly one member, "Ok" with bytes or "Err" with a string;
// another name is unknown variant; the bare string "Ok" or "Err" is invalid type.
template <>
struct JsonRead<libvantrel::ipc::ByteResult> {
  static JsonResult<libvantrel::ipc::ByteResult> from_json(JsonReader& r) { return libvantrel::ipc::read_byte_result(r); }
  static JsonResult<libvantrel::ipc::ByteResult> from_content(const JsonValue& v) {
    return libvantrel::ipc::read_byte_result(v);
  }
};


}  // namespace zeb_common::json

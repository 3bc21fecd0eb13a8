// Readers of the whiteboard event `CustomEvent` and its `Cursor` record.
//
// `CustomEvent` uses the envelope of nested_readers.h: `Cursor` needs "c", `Clear` and
// `Exit` take null or no "c". A `Cursor` is an object with "x", "y" (any number, as the
// nearest 32-bit float; beyond the float range an infinity), "argb" (u32), "btns" (i32)
// and "text" (string), each exactly once in any order, other members skipped (the "t"
// the writer puts first among them); or an array of exactly those five values in that
// order. A coordinate written as null (it was not finite) is refused. The `Data` message
// `Whiteboard`, an array of exactly [string, event], is read by the readers of
// payload_readers.h.
#pragma once

#include <string_view>

#include "ipc/data.h"
#include "ipc/json_reader.h"
#include "ipc/nested_readers.h"

namespace libvantrel::ipc {

template <>
struct NestedEnumInfo<CustomEvent> {
  static constexpr std::string_view NAME = "CustomEvent";
  static constexpr std::string_view EXPECTED = "adjacently tagged enum CustomEvent";
};

JsonResult<Cursor> cursor_from_json(JsonReader& r);
JsonResult<Cursor> cursor_from_content(const JsonValue& v);

}  // namespace libvantrel::ipc

template <>
struct zeb_common::json::JsonRead<libvantrel::ipc::Cursor> {
  using T = libvantrel::ipc::Cursor;
  static JsonResult<T> from_json(JsonReader& r) { return libvantrel::ipc::cursor_from_json(r); }
  static JsonResult<T> from_content(const JsonValue& v) { return libvantrel::ipc::cursor_from_content(v); }
};

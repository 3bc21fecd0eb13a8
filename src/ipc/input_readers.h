// Readers of the input payloads: `Key`, `MouseButton`, and the nested enums
// `DataKeyboard`, `DataKeyboardResponse` and `DataMouse` that carry them.
//
// `Key` and `MouseButton` are externally tagged: a variant without payload is its name
// as a string ("Alt") or a one-member object holding null ({"Alt":null}); `Layout` is
// {"Layout":"x"} with exactly one character, `Raw` is {"Raw":n} with n in 0..65535. A
// key or button is never given by its index. Read from a buffered value, the one-member
// object of a variant without payload may hold {} in place of null.
//
// The three nested enums use the envelope of nested_readers.h; their payloads:
//   - `DataKeyboard`: `Sequence` a string; `KeyDown`, `KeyUp`, `KeyClick`, `GetKeyState`
//     a `Key`;
//   - `DataKeyboardResponse`: `GetKeyState` true or false;
//   - `DataMouse`: `MoveTo`, `MoveRelative` an array of exactly two i32; `Down`, `Up`,
//     `Click` a `MouseButton`; `ScrollX`, `ScrollY` an i32; `Refresh` null or absent.
// The `Data` messages `Keyboard`, `KeyboardResponse` and `Mouse` are read by the
// readers of payload_readers.h.
#pragma once

#include <cstddef>
#include <string_view>

#include "ipc/data.h"
#include "ipc/json_reader.h"
#include "ipc/nested_readers.h"

namespace libvantrel::ipc {

// The index 0..81 of a `Key` variant name (exact, case-sensitive); unknown variant else.
JsonResult<std::size_t> key_variant_from_str(std::string_view name);
JsonResult<Key> key_from_json(JsonReader& r);
JsonResult<Key> key_from_content(const JsonValue& v);

JsonResult<std::size_t> mouse_button_variant_from_str(std::string_view name);
JsonResult<MouseButton> mouse_button_from_json(JsonReader& r);
JsonResult<MouseButton> mouse_button_from_content(const JsonValue& v);

}  // namespace libvantrel::ipc

template <>
struct zeb_common::json::JsonRead<libvantrel::ipc::Key> {
  using T = libvantrel::ipc::Key;
  static JsonResult<T> from_json(JsonReader& r) { return libvantrel::ipc::key_from_json(r); }
  static JsonResult<T> from_content(const JsonValue& v) { return libvantrel::ipc::key_from_content(v); }
};
template <>
struct zeb_common::json::JsonRead<libvantrel::ipc::MouseButton> {
  using T = libvantrel::ipc::MouseButton;
  static JsonResult<T> from_json(JsonReader& r) { return libvantrel::ipc::mouse_button_from_json(r); }
  static JsonResult<T> from_content(const JsonValue& v) { return libvantrel::ipc::mouse_button_from_content(v); }
};

namespace libvantrel::ipc {

template <>
struct NestedEnumInfo<DataKeyboard> {
  static constexpr std::string_view NAME = "DataKeyboard";
  static constexpr std::string_view EXPECTED = "adjacently tagged enum DataKeyboard";
};
template <>
struct NestedEnumInfo<DataKeyboardResponse> {
  static constexpr std::string_view NAME = "DataKeyboardResponse";
  static constexpr std::string_view EXPECTED = "adjacently tagged enum DataKeyboardResponse";
};
template <>
struct NestedEnumInfo<DataMouse> {
  static constexpr std::string_view NAME = "DataMouse";
  static constexpr std::string_view EXPECTED = "adjacently tagged enum DataMouse";
};

}  // namespace libvantrel::ipc

// Readers of the display-control, privacy-mode and portable-service payloads.
//
// `DataControl` and `DataPortableService` use the envelope of nested_readers.h:
//   - `DataControl::Resolution`: "c" required, an object only, with "minx", "maxx",
//     "miny", "maxy" (i32) each exactly once in any order, other members skipped;
//   - `DataPortableService`: `Ping`, `Pong`, `RequestStart`, `WillClose` null or absent;
//     `AuthToken` a string; `AuthResult`, `CmShowElevation` a bool; `ConnCount` null,
//     absent (no count) or a u64; `Mouse` an array of exactly (bytes, i32, string, u32,
//     bool, bool); `Pointer` an array of exactly (bytes, i32); `Key` bytes.
// `PrivacyModeState` has the same envelope over its three unit variants, with "c" null or
// absent. The `Data` messages `Control`, `DataPortableService` and `PrivacyModeState` (an
// array of exactly [i32, PrivacyModeState, string]) are read by the readers of
// payload_readers.h.
#pragma once

#include <string_view>
#include <tuple>

#include "ipc/data.h"
#include "ipc/json_reader.h"
#include "ipc/nested_readers.h"

namespace libvantrel::ipc {

// Releases the texts and byte buffers that `v` holds; `v` is left as `Ping`.
void drop_data_portable_service(DataPortableService& v);

template <>
struct NestedEnumInfo<DataControl> {
  static constexpr std::string_view NAME = "DataControl";
  static constexpr std::string_view EXPECTED = "adjacently tagged enum DataControl";
};
template <>
struct NestedEnumInfo<DataPortableService> {
  static constexpr std::string_view NAME = "DataPortableService";
  static constexpr std::string_view EXPECTED = "adjacently tagged enum DataPortableService";
};

JsonResult<PrivacyModeState> privacy_mode_state_from_json(JsonReader& r);
JsonResult<PrivacyModeState> privacy_mode_state_from_content(const JsonValue& v);

}  // namespace libvantrel::ipc

template <>
struct zeb_common::json::JsonRead<libvantrel::ipc::PrivacyModeState> {
  using T = libvantrel::ipc::PrivacyModeState;
  static JsonResult<T> from_json(JsonReader& r) { return libvantrel::ipc::privacy_mode_state_from_json(r); }
  static JsonResult<T> from_content(const JsonValue& v) { return libvantrel::ipc::privacy_mode_state_from_content(v); }
};

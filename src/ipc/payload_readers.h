// The payload readers that the frame decoder (data_reader.cpp) dispatches to, one pair per
// `Data` payload: `*_from_json` reads the payload from the text (the reader standing
// before the value of "c" or the second element of the array form; on success right after
// it), `*_from_content` reads it from the buffered value of a payload whose "c" came
// before its "t". Each returns the finished `Data` message or a failure, under the rules
// of json_reader.h. Readers that serve several variants take the variant index (the
// position in `Data`, see data_variant_index below) to build the right one.
//
// The configuration-sync and proxy payloads are read by sync_config_reader.h, the unit
// payloads by unit_variant_payload_from_json; everything else is declared here and
// defined beside the readers of its kind (payload_readers_*.cpp, *_readers.cpp).
#pragma once

#include <cstddef>
#include <variant>

#include "ipc/data.h"
#include "ipc/json_reader.h"

namespace libvantrel::ipc {

// The variant index of the alternative `T` of `Data` (data::Close -> 7).
template <class T, class V = Data::Variant>
struct DataVariantIndex;
template <class T, class... Ts>
struct DataVariantIndex<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    std::size_t i = 0;
    (void)((std::is_same_v<T, Ts> ? false : (++i, true)) && ...);
    return i;
  }();
  static_assert(value < sizeof...(Ts), "not an alternative of Data");
};
template <class T>
inline constexpr std::size_t data_variant_index = DataVariantIndex<T>::value;

// -- Login, chat, permission and online status. Records only as objects (exact names,
// unknown members skipped, every field required); the online status null or [i64, bool].
JsonResult<Data> login_from_json(JsonReader& r);
JsonResult<Data> login_from_content(const JsonValue& v);
JsonResult<Data> chat_message_from_json(JsonReader& r);
JsonResult<Data> chat_message_from_content(const JsonValue& v);
JsonResult<Data> switch_permission_from_json(JsonReader& r);
JsonResult<Data> switch_permission_from_content(const JsonValue& v);
JsonResult<Data> online_status_from_json(JsonReader& r);
JsonResult<Data> online_status_from_content(const JsonValue& v);

// -- Simple payloads, one reader per payload shape.
// opt text: `SystemInfo`, `HwCodecConfig`.
JsonResult<Data> optional_text_payload_from_json(std::size_t variant, JsonReader& r);
JsonResult<Data> optional_text_payload_from_content(std::size_t variant, const JsonValue& v);
// i64: `ClickTime`, `MouseMoveTime`.
JsonResult<Data> i64_payload_from_json(std::size_t variant, JsonReader& r);
JsonResult<Data> i64_payload_from_content(std::size_t variant, const JsonValue& v);
// opt u32: `UserSid`.
JsonResult<Data> user_sid_from_json(JsonReader& r);
JsonResult<Data> user_sid_from_content(const JsonValue& v);
// (text, opt text): `Config`.
JsonResult<Data> config_payload_from_json(JsonReader& r);
JsonResult<Data> config_payload_from_content(const JsonValue& v);
// opt map text to text: `Options`.
JsonResult<Data> options_from_json(JsonReader& r);
JsonResult<Data> options_from_content(const JsonValue& v);
// opt i32: `NatType`.
JsonResult<Data> nat_type_from_json(JsonReader& r);
JsonResult<Data> nat_type_from_content(const JsonValue& v);
// opt (bytes, bytes): `ConfirmedKey`.
JsonResult<Data> confirmed_key_from_json(JsonReader& r);
JsonResult<Data> confirmed_key_from_content(const JsonValue& v);
// bytes: `RawMessage`.
JsonResult<Data> raw_message_from_json(JsonReader& r);
JsonResult<Data> raw_message_from_content(const JsonValue& v);
// bool: `ClipboardFileEnabled`, `VoiceCallResponse`.
JsonResult<Data> bool_payload_from_json(std::size_t variant, JsonReader& r);
JsonResult<Data> bool_payload_from_content(std::size_t variant, const JsonValue& v);
// text: `Theme`, `Language`, `SwitchSidesRequest`, `UrlLink`, `CloseVoiceCall`, `CmErr`.
JsonResult<Data> text_payload_from_json(std::size_t variant, JsonReader& r);
JsonResult<Data> text_payload_from_content(std::size_t variant, const JsonValue& v);
// (text, text): `FileTransferLog`, `WaylandScreencastRestoreToken`.
JsonResult<Data> text_pair_payload_from_json(std::size_t variant, JsonReader& r);
JsonResult<Data> text_pair_payload_from_content(std::size_t variant, const JsonValue& v);
// opt u64: `VideoConnCount`.
JsonResult<Data> video_conn_count_from_json(JsonReader& r);
JsonResult<Data> video_conn_count_from_content(const JsonValue& v);
// u64: `ControllingSessionCount`.
JsonResult<Data> controlling_session_count_from_json(JsonReader& r);
JsonResult<Data> controlling_session_count_from_content(const JsonValue& v);
// list of byte strings: `RemoveTrustedDevices`.
JsonResult<Data> remove_trusted_devices_from_json(JsonReader& r);
JsonResult<Data> remove_trusted_devices_from_content(const JsonValue& v);
// opt (text, text): `InstallOption`.
JsonResult<Data> install_option_from_json(JsonReader& r);
JsonResult<Data> install_option_from_content(const JsonValue& v);
// opt (opt Socks5Server, text): `SocksWs`.
JsonResult<Data> socks_ws_from_json(JsonReader& r);
JsonResult<Data> socks_ws_from_content(const JsonValue& v);
// opt bool: `ControlPermissionsRemoteModify`.
JsonResult<Data> control_permissions_remote_modify_from_json(JsonReader& r);
JsonResult<Data> control_permissions_remote_modify_from_content(const JsonValue& v);

// -- File-result records, objects only.
JsonResult<Data> read_job_init_result_from_json(JsonReader& r);
JsonResult<Data> read_job_init_result_from_content(const JsonValue& v);
JsonResult<Data> file_block_from_cm_from_json(JsonReader& r);
JsonResult<Data> file_block_from_cm_from_content(const JsonValue& v);
JsonResult<Data> file_read_error_from_json(JsonReader& r);
JsonResult<Data> file_read_error_from_content(const JsonValue& v);
JsonResult<Data> all_files_result_from_json(JsonReader& r);
JsonResult<Data> all_files_result_from_content(const JsonValue& v);
JsonResult<Data> file_read_done_from_json(JsonReader& r);
JsonResult<Data> file_read_done_from_content(const JsonValue& v);
JsonResult<Data> file_digest_from_cm_from_json(JsonReader& r);
JsonResult<Data> file_digest_from_cm_from_content(const JsonValue& v);

// -- Nested enums and the tuples that hold one.
JsonResult<Data> fs_from_json(JsonReader& r);
JsonResult<Data> fs_from_content(const JsonValue& v);
JsonResult<Data> privacy_mode_state_payload_from_json(JsonReader& r);
JsonResult<Data> privacy_mode_state_payload_from_content(const JsonValue& v);
JsonResult<Data> data_keyboard_from_json(JsonReader& r);
JsonResult<Data> data_keyboard_from_content(const JsonValue& v);
JsonResult<Data> data_keyboard_response_from_json(JsonReader& r);
JsonResult<Data> data_keyboard_response_from_content(const JsonValue& v);
JsonResult<Data> data_mouse_from_json(JsonReader& r);
JsonResult<Data> data_mouse_from_content(const JsonValue& v);
JsonResult<Data> data_control_from_json(JsonReader& r);
JsonResult<Data> data_control_from_content(const JsonValue& v);
JsonResult<Data> data_portable_service_from_json(JsonReader& r);
JsonResult<Data> data_portable_service_from_content(const JsonValue& v);
JsonResult<Data> switch_sides_uuid_from_json(JsonReader& r);
JsonResult<Data> switch_sides_uuid_from_content(const JsonValue& v);
JsonResult<Data> whiteboard_payload_from_json(JsonReader& r);
JsonResult<Data> whiteboard_payload_from_content(const JsonValue& v);

}  // namespace libvantrel::ipc

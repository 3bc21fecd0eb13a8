#include "ipc/data_reader.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/utf8.h"
#include "ipc/payload_readers.h"
#include "ipc/sync_config_reader.h"

namespace libvantrel::ipc {

namespace {

template <class T>
constexpr std::size_t I = data_variant_index<T>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Whether variant `Alt` stands complete without a "c": no payload, or an optional one.
template <class Alt>
constexpr bool complete_without_content() {
  if constexpr (std::is_empty_v<Alt>) {
    return true;
  } else if constexpr (requires(const Alt& a) { a.payload; }) {
    return IsOptional<decltype(Alt::payload)>::value;
  } else {
    return false;
  }
}

using DefaultMaker = Data (*)();

template <std::size_t... Is>
constexpr std::array<DefaultMaker, sizeof...(Is)> default_makers(std::index_sequence<Is...>) {
  return {+[]() -> Data { return Data{std::variant_alternative_t<Is, Data::Variant>{}}; }...};
}
template <std::size_t... Is>
constexpr std::array<bool, sizeof...(Is)> complete_flags(std::index_sequence<Is...>) {
  return {complete_without_content<std::variant_alternative_t<Is, Data::Variant>>()...};
}

// Variant i with no payload, or with its optional payload absent.
constexpr auto DEFAULT_MESSAGE = default_makers(std::make_index_sequence<DATA_VARIANT_COUNT>());
constexpr auto COMPLETE_WITHOUT_CONTENT = complete_flags(std::make_index_sequence<DATA_VARIANT_COUNT>());

constexpr std::size_t count_complete(bool units) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < DATA_VARIANT_COUNT; ++i) {
    if (COMPLETE_WITHOUT_CONTENT[i] && Data::VARIANT_IS_UNIT[i] == units) ++n;
  }
  return n;
}
static_assert(count_complete(true) == 12, "twelve unit variants");
static_assert(count_complete(false) == 13, "thirteen variants with an optional payload");

JsonResult<Data> unit_from_json(std::size_t variant, JsonReader& r) {
  JSON_TRY(unit_variant_payload_from_json("Data", Data::VARIANT_NAMES[variant], r));
  return DEFAULT_MESSAGE[variant]();
}
JsonResult<Data> unit_from_content(std::size_t variant, const JsonValue& v) {
  JSON_TRY(unit_variant_payload_from_content("Data", Data::VARIANT_NAMES[variant], v));
  return DEFAULT_MESSAGE[variant]();
}

JsonResult<Data> sync_config_from_json_message(JsonReader& r) {
  // The records are read in their place in the message, which is then never moved on its
  // way out (one named result).
  JsonResult<Data> message = Data{data::SyncConfig{}};
  auto done = sync_config_payload_into(r, message->get_if<data::SyncConfig>()->payload);
  if (!done) message = JsonFailure(std::move(done).error());
  return message;
}
JsonResult<Data> sync_config_from_content_message(const JsonValue& v) {
  auto pair = sync_config_payload_from_content(v);
  JSON_TRY(pair);
  return Data{data::SyncConfig{std::move(*pair)}};
}
JsonResult<Data> socks_from_json_message(JsonReader& r) {
  auto socks = optional_socks5_server_from_json(r);
  JSON_TRY(socks);
  return Data{data::Socks{std::move(*socks)}};
}
JsonResult<Data> socks_from_content_message(const JsonValue& v) {
  auto socks = optional_socks5_server_from_content(v);
  JSON_TRY(socks);
  return Data{data::Socks{std::move(*socks)}};
}

// The two readers of one variant's payload.
struct PayloadReaders {
  JsonResult<Data> (*from_json)(std::size_t, JsonReader&) = nullptr;
  JsonResult<Data> (*from_content)(std::size_t, const JsonValue&) = nullptr;
  // Flags for the table check below (function addresses are not comparable in every
  // build's constant evaluation).
  bool unit = false;
  bool set = false;
};

// Adapters for readers of a single variant, which need no index.
template <JsonResult<Data> (*F)(JsonReader&)>
JsonResult<Data> text(std::size_t, JsonReader& r) {
  return F(r);
}
template <JsonResult<Data> (*F)(const JsonValue&)>
JsonResult<Data> buffered(std::size_t, const JsonValue& v) {
  return F(v);
}
template <JsonResult<Data> (*J)(JsonReader&), JsonResult<Data> (*C)(const JsonValue&)>
constexpr PayloadReaders one() {
  return {text<J>, buffered<C>, false, true};
}

constexpr PayloadReaders UNIT{unit_from_json, unit_from_content, true, true};
constexpr PayloadReaders OPTIONAL_TEXT{optional_text_payload_from_json, optional_text_payload_from_content, false,
                                       true};
constexpr PayloadReaders I64{i64_payload_from_json, i64_payload_from_content, false, true};
constexpr PayloadReaders BOOL{bool_payload_from_json, bool_payload_from_content, false, true};
constexpr PayloadReaders TEXT{text_payload_from_json, text_payload_from_content, false, true};
constexpr PayloadReaders TEXT_PAIR{text_pair_payload_from_json, text_pair_payload_from_content, false, true};

constexpr std::array<PayloadReaders, DATA_VARIANT_COUNT> PAYLOAD_READERS = [] {
  std::array<PayloadReaders, DATA_VARIANT_COUNT> t{};
  t[I<data::Login>] = one<login_from_json, login_from_content>();
  t[I<data::ChatMessage>] = one<chat_message_from_json, chat_message_from_content>();
  t[I<data::SwitchPermission>] = one<switch_permission_from_json, switch_permission_from_content>();
  t[I<data::SystemInfo>] = OPTIONAL_TEXT;
  t[I<data::ClickTime>] = I64;
  t[I<data::MouseMoveTime>] = I64;
  t[I<data::Authorize>] = UNIT;
  t[I<data::Close>] = UNIT;
  t[I<data::UserSid>] = one<user_sid_from_json, user_sid_from_content>();
  t[I<data::OnlineStatus>] = one<online_status_from_json, online_status_from_content>();
  t[I<data::Config>] = one<config_payload_from_json, config_payload_from_content>();
  t[I<data::Options>] = one<options_from_json, options_from_content>();
  t[I<data::NatType>] = one<nat_type_from_json, nat_type_from_content>();
  t[I<data::ConfirmedKey>] = one<confirmed_key_from_json, confirmed_key_from_content>();
  t[I<data::RawMessage>] = one<raw_message_from_json, raw_message_from_content>();
  t[I<data::Socks>] = one<socks_from_json_message, socks_from_content_message>();
  t[I<data::FS>] = one<fs_from_json, fs_from_content>();
  t[I<data::Test>] = UNIT;
  t[I<data::SyncConfig>] = one<sync_config_from_json_message, sync_config_from_content_message>();
  t[I<data::ClipboardFileEnabled>] = BOOL;
  t[I<data::PrivacyModeState>] =
      one<privacy_mode_state_payload_from_json, privacy_mode_state_payload_from_content>();
  t[I<data::TestRendezvousServer>] = UNIT;
  t[I<data::Deployed>] = UNIT;
  t[I<data::Keyboard>] = one<data_keyboard_from_json, data_keyboard_from_content>();
  t[I<data::KeyboardResponse>] = one<data_keyboard_response_from_json, data_keyboard_response_from_content>();
  t[I<data::Mouse>] = one<data_mouse_from_json, data_mouse_from_content>();
  t[I<data::Control>] = one<data_control_from_json, data_control_from_content>();
  t[I<data::Theme>] = TEXT;
  t[I<data::Language>] = TEXT;
  t[I<data::Empty>] = UNIT;
  t[I<data::Disconnected>] = UNIT;
  t[I<data::DataPortableService>] = one<data_portable_service_from_json, data_portable_service_from_content>();
  t[I<data::SwitchSidesRequest>] = TEXT;
  t[I<data::SwitchSidesUuid>] = one<switch_sides_uuid_from_json, switch_sides_uuid_from_content>();
  t[I<data::SwitchSidesBack>] = UNIT;
  t[I<data::UrlLink>] = TEXT;
  t[I<data::VoiceCallIncoming>] = UNIT;
  t[I<data::StartVoiceCall>] = UNIT;
  t[I<data::VoiceCallResponse>] = BOOL;
  t[I<data::CloseVoiceCall>] = TEXT;
  t[I<data::FileTransferLog>] = TEXT_PAIR;
  t[I<data::CmErr>] = TEXT;
  t[I<data::ReadJobInitResult>] = one<read_job_init_result_from_json, read_job_init_result_from_content>();
  t[I<data::FileBlockFromCM>] = one<file_block_from_cm_from_json, file_block_from_cm_from_content>();
  t[I<data::FileReadDone>] = one<file_read_done_from_json, file_read_done_from_content>();
  t[I<data::FileReadError>] = one<file_read_error_from_json, file_read_error_from_content>();
  t[I<data::FileDigestFromCM>] = one<file_digest_from_cm_from_json, file_digest_from_cm_from_content>();
  t[I<data::AllFilesResult>] = one<all_files_result_from_json, all_files_result_from_content>();
  t[I<data::CheckHwcodec>] = UNIT;
  t[I<data::VideoConnCount>] = one<video_conn_count_from_json, video_conn_count_from_content>();
  t[I<data::WaylandScreencastRestoreToken>] = TEXT_PAIR;
  t[I<data::HwCodecConfig>] = OPTIONAL_TEXT;
  t[I<data::RemoveTrustedDevices>] = one<remove_trusted_devices_from_json, remove_trusted_devices_from_content>();
  t[I<data::ClearTrustedDevices>] = UNIT;
  t[I<data::InstallOption>] = one<install_option_from_json, install_option_from_content>();
  t[I<data::ControllingSessionCount>] =
      one<controlling_session_count_from_json, controlling_session_count_from_content>();
  t[I<data::SocksWs>] = one<socks_ws_from_json, socks_ws_from_content>();
  t[I<data::Whiteboard>] = one<whiteboard_payload_from_json, whiteboard_payload_from_content>();
  t[I<data::ControlPermissionsRemoteModify>] =
      one<control_permissions_remote_modify_from_json, control_permissions_remote_modify_from_content>();
  return t;
}();

constexpr bool every_variant_has_readers() {
  for (std::size_t i = 0; i < DATA_VARIANT_COUNT; ++i) {
    if (!PAYLOAD_READERS[i].set) return false;
    // A unit variant reads null only, and nothing else reads a unit payload.
    if (PAYLOAD_READERS[i].unit != Data::VARIANT_IS_UNIT[i]) return false;
  }
  return true;
}
static_assert(every_variant_has_readers());

JsonFailure no_such_variant(std::size_t variant) {
  return invalid_value(fmt::format("variant index {}", variant), "a variant of Data");
}

// Every frame names one of some sixty variants: looked up by hash, not name by name.
constexpr NameTable<DATA_VARIANT_COUNT> DATA_NAMES{Data::VARIANT_NAMES};

constexpr EnumReader<Data> DATA_ENUM{"adjacently tagged enum Data", DATA_NAMES, data_payload_from_json,
                                     data_payload_from_content, data_payload_absent};

// Reads a whole frame's text into `out`, which is full on success; on a failure it may
// still hold a value.
JsonResult<> read_frame(std::string_view text, enum_detail::Slot<Data>& out) {
  if (!zeb_common::utf8::is_valid(text)) return json_fail(JsonErrorKind::NotUtf8, "the frame is not valid UTF-8");
  JsonReader r(text);
  if (r.at_end()) return json_fail(JsonErrorKind::EndOfInput, "empty frame");
  JSON_TRY(read_enum_into(r, DATA_ENUM, out));
  if (!r.at_end()) {
    return json_fail(JsonErrorKind::TrailingCharacters, fmt::format("trailing characters at byte {}", r.position()));
  }
  return {};
}

}  // namespace

JsonResult<std::size_t> data_variant_from_str(JsonReader& r) { return variant_from_json(r, DATA_NAMES); }

JsonResult<std::size_t> data_tag_from_json(JsonReader& r) { return tag_from_json(r, DATA_NAMES); }

JsonResult<Data> data_payload_from_json(std::size_t variant, JsonReader& r) {
  if (variant >= DATA_VARIANT_COUNT) return no_such_variant(variant);
  return PAYLOAD_READERS[variant].from_json(variant, r);
}

JsonResult<Data> data_payload_from_content(std::size_t variant, const JsonValue& v) {
  if (variant >= DATA_VARIANT_COUNT) return no_such_variant(variant);
  return PAYLOAD_READERS[variant].from_content(variant, v);
}

JsonResult<Data> data_payload_absent(std::size_t variant) {
  if (variant >= DATA_VARIANT_COUNT) return no_such_variant(variant);
  if (!COMPLETE_WITHOUT_CONTENT[variant]) return missing_field("c");
  return DEFAULT_MESSAGE[variant]();
}

JsonResult<Data> decode_data_text(std::string_view text) {
  enum_detail::Slot<Data> message;
  JSON_TRY(read_frame(text, message));
  return std::move(message.value());
}

JsonResult<Data> decode_data_frame_verbose(std::span<const std::uint8_t> frame) {
  return decode_data_text(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
}

std::optional<Data> decode_data_frame(std::span<const std::uint8_t> frame) {
  // Not through decode_data_text: one move of the message fewer on its way out.
  enum_detail::Slot<Data> message;
  if (!read_frame(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()), message)) {
    return std::nullopt;
  }
  return std::optional<Data>(std::move(message.value()));
}

}  // namespace libvantrel::ipc

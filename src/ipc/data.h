// The IPC message model: `Data`, the one message type that crosses an IPC connection,
// and the nested payload types it carries.
//
// Representation, the same for `Data` and for every nested enum that has payloads:
//   - the enum is a TaggedUnion over one struct per variant, in the fixed wire order,
//     so `index()` is the variant index (the discriminant logged as "Discriminant(N)")
//     and `variant_name()` its name on the wire;
//   - each variant struct carries its wire name as `NAME`;
//   - a record (struct) variant has the record's fields, in declaration order;
//   - a unit variant is an empty struct;
//   - every other variant has one member `payload` of the payload type (tuples are
//     std::pair / std::tuple, optional payloads std::optional, bytes ByteVec).
// The variant structs of each enum live in a namespace of their own named after the
// enum (`data::SyncConfig`, `fs::ReadDir`, `data_mouse::MoveTo`, ...), because variant
// names repeat across enums. Enums without payloads are plain `enum class`es with a
// names table (`MouseButton`, `PrivacyModeState`); `Key` is a small record.
//
// Every type has value semantics and equality, so decoded values compare directly.
//
//   Data ack = data::SyncConfig{};                       // {"t":"SyncConfig","c":null}
//   Data m = data::Mouse{DataMouse{data_mouse::MoveTo{{10, -20}}}};
//   if (auto* sync = m.get_if<data::SyncConfig>()) { ... }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tapvane/key.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"

namespace libvantrel::ipc {

using ByteVec = std::vector<std::uint8_t>;
// Entries of a map payload; the JSON writer writes them in this map's order.
using StringMap = std::map<std::string, std::string>;
using zeb_common::config::Socks5Server;

// An enum whose variants may carry payloads: holds exactly one of `Ts`, each a variant
// struct with a static `NAME`. The alternative order is the wire order.
template <class... Ts>
class TaggedUnion {
 public:
  using Variant = std::variant<Ts...>;
  static constexpr std::size_t VARIANT_COUNT = sizeof...(Ts);
  static constexpr std::array<std::string_view, sizeof...(Ts)> VARIANT_NAMES{Ts::NAME...};
  // Per variant: whether it carries no payload (its JSON form has no "c").
  static constexpr std::array<bool, sizeof...(Ts)> VARIANT_IS_UNIT{std::is_empty_v<Ts>...};

  // The first variant with its default payload.
  TaggedUnion() = default;
  template <class T>
    requires(std::is_same_v<std::remove_cvref_t<T>, Ts> || ...)
  TaggedUnion(T&& v) : value(std::forward<T>(v)) {}

  std::size_t index() const { return value.index(); }
  std::string_view variant_name() const { return VARIANT_NAMES[value.index()]; }
  template <class T>
  bool holds() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const TaggedUnion&, const TaggedUnion&) = default;

  Variant value;
};

// ---------------------------------------------------------------------------------
// Enums of the input library, carried as they are.

using tapvane::Key;
using tapvane::KEY_NAMES;
using tapvane::KEY_VARIANT_COUNT;
using tapvane::KeyName;
using tapvane::MOUSE_BUTTON_NAMES;
using tapvane::MouseButton;

// ---------------------------------------------------------------------------------
// Privacy mode.

enum class PrivacyModeState : std::uint8_t { OffSucceeded, OffByPeer, OffUnknown };
inline constexpr std::array<std::string_view, 3> PRIVACY_MODE_STATE_NAMES{"OffSucceeded", "OffByPeer",
                                                                          "OffUnknown"};

// ---------------------------------------------------------------------------------
// The Ok/Err result of the file-result messages: bytes on success, an error text on
// failure. Written {"Ok":[...]} or {"Err":"..."}.
struct ByteResult {
  std::variant<ByteVec, std::string> value;

  static ByteResult ok(ByteVec bytes) { return ByteResult{std::move(bytes)}; }
  static ByteResult err(std::string text) { return ByteResult{std::move(text)}; }
  bool is_ok() const { return value.index() == 0; }
  const ByteVec* ok_bytes() const { return std::get_if<ByteVec>(&value); }
  const std::string* err_text() const { return std::get_if<std::string>(&value); }

  friend bool operator==(const ByteResult&, const ByteResult&) = default;
};

// ---------------------------------------------------------------------------------
// File-transfer requests. Ids and file numbers are i32, sizes and times u64, block
// offsets u32.

namespace fs {
struct ReadEmptyDirs {
  static constexpr std::string_view NAME = "ReadEmptyDirs";
  std::string dir;
  bool include_hidden = false;
  friend bool operator==(const ReadEmptyDirs&, const ReadEmptyDirs&) = default;
};
struct ReadDir {
  static constexpr std::string_view NAME = "ReadDir";
  std::string dir;
  bool include_hidden = false;
  friend bool operator==(const ReadDir&, const ReadDir&) = default;
};
struct RemoveDir {
  static constexpr std::string_view NAME = "RemoveDir";
  std::string path;
  std::int32_t id = 0;
  bool recursive = false;
  friend bool operator==(const RemoveDir&, const RemoveDir&) = default;
};
struct RemoveFile {
  static constexpr std::string_view NAME = "RemoveFile";
  std::string path;
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  friend bool operator==(const RemoveFile&, const RemoveFile&) = default;
};
struct CreateDir {
  static constexpr std::string_view NAME = "CreateDir";
  std::string path;
  std::int32_t id = 0;
  friend bool operator==(const CreateDir&, const CreateDir&) = default;
};
// One file of a write job: its name and size.
using FileEntry = std::pair<std::string, std::uint64_t>;
struct NewWrite {
  static constexpr std::string_view NAME = "NewWrite";
  std::string path;
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::vector<FileEntry> files;
  bool overwrite_detection = false;
  std::uint64_t total_size = 0;
  std::int32_t conn_id = 0;
  friend bool operator==(const NewWrite&, const NewWrite&) = default;
};
struct CancelWrite {
  static constexpr std::string_view NAME = "CancelWrite";
  std::int32_t id = 0;
  friend bool operator==(const CancelWrite&, const CancelWrite&) = default;
};
struct WriteBlock {
  static constexpr std::string_view NAME = "WriteBlock";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  ByteVec data;
  bool compressed = false;
  friend bool operator==(const WriteBlock&, const WriteBlock&) = default;
};
struct WriteDone {
  static constexpr std::string_view NAME = "WriteDone";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  friend bool operator==(const WriteDone&, const WriteDone&) = default;
};
struct WriteError {
  static constexpr std::string_view NAME = "WriteError";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::string err;
  friend bool operator==(const WriteError&, const WriteError&) = default;
};
struct WriteOffset {
  static constexpr std::string_view NAME = "WriteOffset";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::uint32_t offset_blk = 0;
  friend bool operator==(const WriteOffset&, const WriteOffset&) = default;
};
// Note the order: file_size before last_modified (FileDigestFromCM has the reverse).
struct CheckDigest {
  static constexpr std::string_view NAME = "CheckDigest";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::uint64_t file_size = 0;
  std::uint64_t last_modified = 0;
  bool is_upload = false;
  bool is_resume = false;
  friend bool operator==(const CheckDigest&, const CheckDigest&) = default;
};
// Not a record: "c" is the byte array itself.
struct SendConfirm {
  static constexpr std::string_view NAME = "SendConfirm";
  ByteVec payload;
  friend bool operator==(const SendConfirm&, const SendConfirm&) = default;
};
struct Rename {
  static constexpr std::string_view NAME = "Rename";
  std::int32_t id = 0;
  std::string path;
  std::string new_name;
  friend bool operator==(const Rename&, const Rename&) = default;
};
struct ReadFile {
  static constexpr std::string_view NAME = "ReadFile";
  std::string path;
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  bool overwrite_detection = false;
  friend bool operator==(const ReadFile&, const ReadFile&) = default;
};
struct CancelRead {
  static constexpr std::string_view NAME = "CancelRead";
  std::int32_t id = 0;
  std::int32_t conn_id = 0;
  friend bool operator==(const CancelRead&, const CancelRead&) = default;
};
struct SendConfirmForRead {
  static constexpr std::string_view NAME = "SendConfirmForRead";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool skip = false;
  std::uint32_t offset_blk = 0;
  std::int32_t conn_id = 0;
  friend bool operator==(const SendConfirmForRead&, const SendConfirmForRead&) = default;
};
struct ReadAllFiles {
  static constexpr std::string_view NAME = "ReadAllFiles";
  std::string path;
  std::int32_t id = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  friend bool operator==(const ReadAllFiles&, const ReadAllFiles&) = default;
};
}  // namespace fs

struct FS : TaggedUnion<fs::ReadEmptyDirs, fs::ReadDir, fs::RemoveDir, fs::RemoveFile, fs::CreateDir,
                        fs::NewWrite, fs::CancelWrite, fs::WriteBlock, fs::WriteDone, fs::WriteError,
                        fs::WriteOffset, fs::CheckDigest, fs::SendConfirm, fs::Rename, fs::ReadFile,
                        fs::CancelRead, fs::SendConfirmForRead, fs::ReadAllFiles> {
  using TaggedUnion::TaggedUnion;
};
static_assert(FS::VARIANT_COUNT == 18);

// ---------------------------------------------------------------------------------
// Keyboard and mouse requests.

namespace data_keyboard {
struct Sequence {
  static constexpr std::string_view NAME = "Sequence";
  std::string payload;
  friend bool operator==(const Sequence&, const Sequence&) = default;
};
struct KeyDown {
  static constexpr std::string_view NAME = "KeyDown";
  Key payload;
  friend bool operator==(const KeyDown&, const KeyDown&) = default;
};
struct KeyUp {
  static constexpr std::string_view NAME = "KeyUp";
  Key payload;
  friend bool operator==(const KeyUp&, const KeyUp&) = default;
};
struct KeyClick {
  static constexpr std::string_view NAME = "KeyClick";
  Key payload;
  friend bool operator==(const KeyClick&, const KeyClick&) = default;
};
struct GetKeyState {
  static constexpr std::string_view NAME = "GetKeyState";
  Key payload;
  friend bool operator==(const GetKeyState&, const GetKeyState&) = default;
};
}  // namespace data_keyboard

struct DataKeyboard : TaggedUnion<data_keyboard::Sequence, data_keyboard::KeyDown, data_keyboard::KeyUp,
                                  data_keyboard::KeyClick, data_keyboard::GetKeyState> {
  using TaggedUnion::TaggedUnion;
};

namespace data_keyboard_response {
struct GetKeyState {
  static constexpr std::string_view NAME = "GetKeyState";
  bool payload = false;
  friend bool operator==(const GetKeyState&, const GetKeyState&) = default;
};
}  // namespace data_keyboard_response

struct DataKeyboardResponse : TaggedUnion<data_keyboard_response::GetKeyState> {
  using TaggedUnion::TaggedUnion;
};

namespace data_mouse {
struct MoveTo {
  static constexpr std::string_view NAME = "MoveTo";
  std::pair<std::int32_t, std::int32_t> payload{};
  friend bool operator==(const MoveTo&, const MoveTo&) = default;
};
struct MoveRelative {
  static constexpr std::string_view NAME = "MoveRelative";
  std::pair<std::int32_t, std::int32_t> payload{};
  friend bool operator==(const MoveRelative&, const MoveRelative&) = default;
};
struct Down {
  static constexpr std::string_view NAME = "Down";
  MouseButton payload = MouseButton::Left;
  friend bool operator==(const Down&, const Down&) = default;
};
struct Up {
  static constexpr std::string_view NAME = "Up";
  MouseButton payload = MouseButton::Left;
  friend bool operator==(const Up&, const Up&) = default;
};
struct Click {
  static constexpr std::string_view NAME = "Click";
  MouseButton payload = MouseButton::Left;
  friend bool operator==(const Click&, const Click&) = default;
};
struct ScrollX {
  static constexpr std::string_view NAME = "ScrollX";
  std::int32_t payload = 0;
  friend bool operator==(const ScrollX&, const ScrollX&) = default;
};
struct ScrollY {
  static constexpr std::string_view NAME = "ScrollY";
  std::int32_t payload = 0;
  friend bool operator==(const ScrollY&, const ScrollY&) = default;
};
struct Refresh {
  static constexpr std::string_view NAME = "Refresh";
  friend bool operator==(const Refresh&, const Refresh&) = default;
};
}  // namespace data_mouse

struct DataMouse : TaggedUnion<data_mouse::MoveTo, data_mouse::MoveRelative, data_mouse::Down, data_mouse::Up,
                               data_mouse::Click, data_mouse::ScrollX, data_mouse::ScrollY, data_mouse::Refresh> {
  using TaggedUnion::TaggedUnion;
};

// ---------------------------------------------------------------------------------
// Display control.

namespace data_control {
struct Resolution {
  static constexpr std::string_view NAME = "Resolution";
  std::int32_t minx = 0;
  std::int32_t maxx = 0;
  std::int32_t miny = 0;
  std::int32_t maxy = 0;
  friend bool operator==(const Resolution&, const Resolution&) = default;
};
}  // namespace data_control

struct DataControl : TaggedUnion<data_control::Resolution> {
  using TaggedUnion::TaggedUnion;
};

// ---------------------------------------------------------------------------------
// Portable-service messages.

namespace data_portable_service {
struct Ping {
  static constexpr std::string_view NAME = "Ping";
  friend bool operator==(const Ping&, const Ping&) = default;
};
struct Pong {
  static constexpr std::string_view NAME = "Pong";
  friend bool operator==(const Pong&, const Pong&) = default;
};
struct AuthToken {
  static constexpr std::string_view NAME = "AuthToken";
  std::string payload;
  friend bool operator==(const AuthToken&, const AuthToken&) = default;
};
struct AuthResult {
  static constexpr std::string_view NAME = "AuthResult";
  bool payload = false;
  friend bool operator==(const AuthResult&, const AuthResult&) = default;
};
struct ConnCount {
  static constexpr std::string_view NAME = "ConnCount";
  std::optional<std::uint64_t> payload;
  friend bool operator==(const ConnCount&, const ConnCount&) = default;
};
struct Mouse {
  static constexpr std::string_view NAME = "Mouse";
  std::tuple<ByteVec, std::int32_t, std::string, std::uint32_t, bool, bool> payload{};
  friend bool operator==(const Mouse&, const Mouse&) = default;
};
struct Pointer {
  static constexpr std::string_view NAME = "Pointer";
  std::pair<ByteVec, std::int32_t> payload{};
  friend bool operator==(const Pointer&, const Pointer&) = default;
};
struct Key {
  static constexpr std::string_view NAME = "Key";
  ByteVec payload;
  friend bool operator==(const Key&, const Key&) = default;
};
struct RequestStart {
  static constexpr std::string_view NAME = "RequestStart";
  friend bool operator==(const RequestStart&, const RequestStart&) = default;
};
struct WillClose {
  static constexpr std::string_view NAME = "WillClose";
  friend bool operator==(const WillClose&, const WillClose&) = default;
};
struct CmShowElevation {
  static constexpr std::string_view NAME = "CmShowElevation";
  bool payload = false;
  friend bool operator==(const CmShowElevation&, const CmShowElevation&) = default;
};
}  // namespace data_portable_service

struct DataPortableService
    : TaggedUnion<data_portable_service::Ping, data_portable_service::Pong, data_portable_service::AuthToken,
                  data_portable_service::AuthResult, data_portable_service::ConnCount,
                  data_portable_service::Mouse, data_portable_service::Pointer, data_portable_service::Key,
                  data_portable_service::RequestStart, data_portable_service::WillClose,
                  data_portable_service::CmShowElevation> {
  using TaggedUnion::TaggedUnion;
};
static_assert(DataPortableService::VARIANT_COUNT == 11);

// ---------------------------------------------------------------------------------
// Whiteboard events.

// A pointer position on the whiteboard. Its JSON object begins with its own tag
// "t":"Cursor"; a coordinate that is not finite is written null (and cannot be read
// back).
struct Cursor {
  static constexpr std::string_view NAME = "Cursor";
  float x = 0;
  float y = 0;
  std::uint32_t argb = 0;
  std::int32_t btns = 0;
  std::string text;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

namespace custom_event {
struct Cursor {
  static constexpr std::string_view NAME = "Cursor";
  ipc::Cursor payload;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};
struct Clear {
  static constexpr std::string_view NAME = "Clear";
  friend bool operator==(const Clear&, const Clear&) = default;
};
struct Exit {
  static constexpr std::string_view NAME = "Exit";
  friend bool operator==(const Exit&, const Exit&) = default;
};
}  // namespace custom_event

struct CustomEvent : TaggedUnion<custom_event::Cursor, custom_event::Clear, custom_event::Exit> {
  using TaggedUnion::TaggedUnion;
};

// ---------------------------------------------------------------------------------
// The variants of `Data`, in wire order; the comment gives each index.

namespace data {
// 0
struct Login {
  static constexpr std::string_view NAME = "Login";
  std::int32_t id = 0;
  bool is_file_transfer = false;
  bool is_view_camera = false;
  bool is_terminal = false;
  std::string peer_id;
  std::string name;
  std::string avatar;
  bool authorized = false;
  std::string port_forward;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool file_transfer_enabled = false;
  bool restart = false;
  bool recording = false;
  bool block_input = false;
  bool privacy_mode = false;
  bool from_switch = false;
  friend bool operator==(const Login&, const Login&) = default;
};
// 1
struct ChatMessage {
  static constexpr std::string_view NAME = "ChatMessage";
  std::string text;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};
// 2
struct SwitchPermission {
  static constexpr std::string_view NAME = "SwitchPermission";
  std::string name;
  bool enabled = false;
  friend bool operator==(const SwitchPermission&, const SwitchPermission&) = default;
};
// 3
struct SystemInfo {
  static constexpr std::string_view NAME = "SystemInfo";
  std::optional<std::string> payload;
  friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
};
// 4
struct ClickTime {
  static constexpr std::string_view NAME = "ClickTime";
  std::int64_t payload = 0;
  friend bool operator==(const ClickTime&, const ClickTime&) = default;
};
// 5
struct MouseMoveTime {
  static constexpr std::string_view NAME = "MouseMoveTime";
  std::int64_t payload = 0;
  friend bool operator==(const MouseMoveTime&, const MouseMoveTime&) = default;
};
// 6
struct Authorize {
  static constexpr std::string_view NAME = "Authorize";
  friend bool operator==(const Authorize&, const Authorize&) = default;
};
// 7
struct Close {
  static constexpr std::string_view NAME = "Close";
  friend bool operator==(const Close&, const Close&) = default;
};
// 8
struct UserSid {
  static constexpr std::string_view NAME = "UserSid";
  std::optional<std::uint32_t> payload;
  friend bool operator==(const UserSid&, const UserSid&) = default;
};
// 9
struct OnlineStatus {
  static constexpr std::string_view NAME = "OnlineStatus";
  std::optional<std::pair<std::int64_t, bool>> payload;
  friend bool operator==(const OnlineStatus&, const OnlineStatus&) = default;
};
// 10: a setting name and its value (absent when the value is asked for).
struct Config {
  static constexpr std::string_view NAME = "Config";
  std::pair<std::string, std::optional<std::string>> payload;
  friend bool operator==(const Config&, const Config&) = default;
};
// 11
struct Options {
  static constexpr std::string_view NAME = "Options";
  std::optional<StringMap> payload;
  friend bool operator==(const Options&, const Options&) = default;
};
// 12
struct NatType {
  static constexpr std::string_view NAME = "NatType";
  std::optional<std::int32_t> payload;
  friend bool operator==(const NatType&, const NatType&) = default;
};
// 13: a key pair.
struct ConfirmedKey {
  static constexpr std::string_view NAME = "ConfirmedKey";
  std::optional<std::pair<ByteVec, ByteVec>> payload;
  friend bool operator==(const ConfirmedKey&, const ConfirmedKey&) = default;
};
// 14
struct RawMessage {
  static constexpr std::string_view NAME = "RawMessage";
  ByteVec payload;
  friend bool operator==(const RawMessage&, const RawMessage&) = default;
};
// 15
struct Socks {
  static constexpr std::string_view NAME = "Socks";
  std::optional<Socks5Server> payload;
  friend bool operator==(const Socks&, const Socks&) = default;
};
// 16
struct FS {
  static constexpr std::string_view NAME = "FS";
  ipc::FS payload;
  friend bool operator==(const FS&, const FS&) = default;
};
// 17
struct Test {
  static constexpr std::string_view NAME = "Test";
  friend bool operator==(const Test&, const Test&) = default;
};
// 18: without a pair the read request (and a write's acknowledgement); with the
// identity and settings records a write (or a read's answer).
struct SyncConfig {
  static constexpr std::string_view NAME = "SyncConfig";
  std::optional<std::pair<zeb_common::config::Config, zeb_common::config::Config2>> payload;
  friend bool operator==(const SyncConfig&, const SyncConfig&) = default;
};
// 19
struct ClipboardFileEnabled {
  static constexpr std::string_view NAME = "ClipboardFileEnabled";
  bool payload = false;
  friend bool operator==(const ClipboardFileEnabled&, const ClipboardFileEnabled&) = default;
};
// 20
struct PrivacyModeState {
  static constexpr std::string_view NAME = "PrivacyModeState";
  std::tuple<std::int32_t, ipc::PrivacyModeState, std::string> payload{};
  friend bool operator==(const PrivacyModeState&, const PrivacyModeState&) = default;
};
// 21
struct TestRendezvousServer {
  static constexpr std::string_view NAME = "TestRendezvousServer";
  friend bool operator==(const TestRendezvousServer&, const TestRendezvousServer&) = default;
};
// 22
struct Deployed {
  static constexpr std::string_view NAME = "Deployed";
  friend bool operator==(const Deployed&, const Deployed&) = default;
};
// 23
struct Keyboard {
  static constexpr std::string_view NAME = "Keyboard";
  DataKeyboard payload;
  friend bool operator==(const Keyboard&, const Keyboard&) = default;
};
// 24
struct KeyboardResponse {
  static constexpr std::string_view NAME = "KeyboardResponse";
  DataKeyboardResponse payload;
  friend bool operator==(const KeyboardResponse&, const KeyboardResponse&) = default;
};
// 25
struct Mouse {
  static constexpr std::string_view NAME = "Mouse";
  DataMouse payload;
  friend bool operator==(const Mouse&, const Mouse&) = default;
};
// 26
struct Control {
  static constexpr std::string_view NAME = "Control";
  DataControl payload;
  friend bool operator==(const Control&, const Control&) = default;
};
// 27
struct Theme {
  static constexpr std::string_view NAME = "Theme";
  std::string payload;
  friend bool operator==(const Theme&, const Theme&) = default;
};
// 28
struct Language {
  static constexpr std::string_view NAME = "Language";
  std::string payload;
  friend bool operator==(const Language&, const Language&) = default;
};
// 29
struct Empty {
  static constexpr std::string_view NAME = "Empty";
  friend bool operator==(const Empty&, const Empty&) = default;
};
// 30
struct Disconnected {
  static constexpr std::string_view NAME = "Disconnected";
  friend bool operator==(const Disconnected&, const Disconnected&) = default;
};
// 31
struct DataPortableService {
  static constexpr std::string_view NAME = "DataPortableService";
  ipc::DataPortableService payload;
  friend bool operator==(const DataPortableService&, const DataPortableService&) = default;
};
// 32
struct SwitchSidesRequest {
  static constexpr std::string_view NAME = "SwitchSidesRequest";
  std::string payload;
  friend bool operator==(const SwitchSidesRequest&, const SwitchSidesRequest&) = default;
};
// 33: uuid text, key text, optional flag.
struct SwitchSidesUuid {
  static constexpr std::string_view NAME = "SwitchSidesUuid";
  std::tuple<std::string, std::string, std::optional<bool>> payload;
  friend bool operator==(const SwitchSidesUuid&, const SwitchSidesUuid&) = default;
};
// 34
struct SwitchSidesBack {
  static constexpr std::string_view NAME = "SwitchSidesBack";
  friend bool operator==(const SwitchSidesBack&, const SwitchSidesBack&) = default;
};
// 35
struct UrlLink {
  static constexpr std::string_view NAME = "UrlLink";
  std::string payload;
  friend bool operator==(const UrlLink&, const UrlLink&) = default;
};
// 36
struct VoiceCallIncoming {
  static constexpr std::string_view NAME = "VoiceCallIncoming";
  friend bool operator==(const VoiceCallIncoming&, const VoiceCallIncoming&) = default;
};
// 37
struct StartVoiceCall {
  static constexpr std::string_view NAME = "StartVoiceCall";
  friend bool operator==(const StartVoiceCall&, const StartVoiceCall&) = default;
};
// 38
struct VoiceCallResponse {
  static constexpr std::string_view NAME = "VoiceCallResponse";
  bool payload = false;
  friend bool operator==(const VoiceCallResponse&, const VoiceCallResponse&) = default;
};
// 39
struct CloseVoiceCall {
  static constexpr std::string_view NAME = "CloseVoiceCall";
  std::string payload;
  friend bool operator==(const CloseVoiceCall&, const CloseVoiceCall&) = default;
};
// 40
struct FileTransferLog {
  static constexpr std::string_view NAME = "FileTransferLog";
  std::pair<std::string, std::string> payload;
  friend bool operator==(const FileTransferLog&, const FileTransferLog&) = default;
};
// 41
struct CmErr {
  static constexpr std::string_view NAME = "CmErr";
  std::string payload;
  friend bool operator==(const CmErr&, const CmErr&) = default;
};
// 42
struct ReadJobInitResult {
  static constexpr std::string_view NAME = "ReadJobInitResult";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  ByteResult result;
  friend bool operator==(const ReadJobInitResult&, const ReadJobInitResult&) = default;
};
// 43: `data` never travels in JSON; it is not written and is empty after reading.
struct FileBlockFromCM {
  static constexpr std::string_view NAME = "FileBlockFromCM";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  ByteVec data;
  bool compressed = false;
  std::int32_t conn_id = 0;
  friend bool operator==(const FileBlockFromCM&, const FileBlockFromCM&) = default;
};
// 44
struct FileReadDone {
  static constexpr std::string_view NAME = "FileReadDone";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::int32_t conn_id = 0;
  friend bool operator==(const FileReadDone&, const FileReadDone&) = default;
};
// 45
struct FileReadError {
  static constexpr std::string_view NAME = "FileReadError";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::string err;
  std::int32_t conn_id = 0;
  friend bool operator==(const FileReadError&, const FileReadError&) = default;
};
// 46: last_modified before file_size (fs::CheckDigest has the reverse).
struct FileDigestFromCM {
  static constexpr std::string_view NAME = "FileDigestFromCM";
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::uint64_t last_modified = 0;
  std::uint64_t file_size = 0;
  bool is_resume = false;
  std::int32_t conn_id = 0;
  friend bool operator==(const FileDigestFromCM&, const FileDigestFromCM&) = default;
};
// 47: no file_num; conn_id second.
struct AllFilesResult {
  static constexpr std::string_view NAME = "AllFilesResult";
  std::int32_t id = 0;
  std::int32_t conn_id = 0;
  std::string path;
  ByteResult result;
  friend bool operator==(const AllFilesResult&, const AllFilesResult&) = default;
};
// 48
struct CheckHwcodec {
  static constexpr std::string_view NAME = "CheckHwcodec";
  friend bool operator==(const CheckHwcodec&, const CheckHwcodec&) = default;
};
// 49
struct VideoConnCount {
  static constexpr std::string_view NAME = "VideoConnCount";
  std::optional<std::uint64_t> payload;
  friend bool operator==(const VideoConnCount&, const VideoConnCount&) = default;
};
// 50
struct WaylandScreencastRestoreToken {
  static constexpr std::string_view NAME = "WaylandScreencastRestoreToken";
  std::pair<std::string, std::string> payload;
  friend bool operator==(const WaylandScreencastRestoreToken&, const WaylandScreencastRestoreToken&) = default;
};
// 51: the JSON text of the hardware-codec capability record.
struct HwCodecConfig {
  static constexpr std::string_view NAME = "HwCodecConfig";
  std::optional<std::string> payload;
  friend bool operator==(const HwCodecConfig&, const HwCodecConfig&) = default;
};
// 52
struct RemoveTrustedDevices {
  static constexpr std::string_view NAME = "RemoveTrustedDevices";
  std::vector<ByteVec> payload;
  friend bool operator==(const RemoveTrustedDevices&, const RemoveTrustedDevices&) = default;
};
// 53
struct ClearTrustedDevices {
  static constexpr std::string_view NAME = "ClearTrustedDevices";
  friend bool operator==(const ClearTrustedDevices&, const ClearTrustedDevices&) = default;
};
// 54
struct InstallOption {
  static constexpr std::string_view NAME = "InstallOption";
  std::optional<std::pair<std::string, std::string>> payload;
  friend bool operator==(const InstallOption&, const InstallOption&) = default;
};
// 55
struct ControllingSessionCount {
  static constexpr std::string_view NAME = "ControllingSessionCount";
  std::uint64_t payload = 0;
  friend bool operator==(const ControllingSessionCount&, const ControllingSessionCount&) = default;
};
// 56: without a pair the request for the proxy and WebSocket settings; the answer
// holds the proxy settings (if any) and the "allow-websocket" option's value.
struct SocksWs {
  static constexpr std::string_view NAME = "SocksWs";
  std::optional<std::pair<std::optional<Socks5Server>, std::string>> payload;
  friend bool operator==(const SocksWs&, const SocksWs&) = default;
};
// 57
struct Whiteboard {
  static constexpr std::string_view NAME = "Whiteboard";
  std::pair<std::string, CustomEvent> payload;
  friend bool operator==(const Whiteboard&, const Whiteboard&) = default;
};
// 58
struct ControlPermissionsRemoteModify {
  static constexpr std::string_view NAME = "ControlPermissionsRemoteModify";
  std::optional<bool> payload;
  friend bool operator==(const ControlPermissionsRemoteModify&, const ControlPermissionsRemoteModify&) = default;
};
}  // namespace data

// The IPC message. Default-constructed it is data::Login with default fields.
struct Data
    : TaggedUnion<data::Login, data::ChatMessage, data::SwitchPermission, data::SystemInfo, data::ClickTime,
                  data::MouseMoveTime, data::Authorize, data::Close, data::UserSid, data::OnlineStatus,
                  data::Config, data::Options, data::NatType, data::ConfirmedKey, data::RawMessage, data::Socks,
                  data::FS, data::Test, data::SyncConfig, data::ClipboardFileEnabled, data::PrivacyModeState,
                  data::TestRendezvousServer, data::Deployed, data::Keyboard, data::KeyboardResponse,
                  data::Mouse, data::Control, data::Theme, data::Language, data::Empty, data::Disconnected,
                  data::DataPortableService, data::SwitchSidesRequest, data::SwitchSidesUuid,
                  data::SwitchSidesBack, data::UrlLink, data::VoiceCallIncoming, data::StartVoiceCall,
                  data::VoiceCallResponse, data::CloseVoiceCall, data::FileTransferLog, data::CmErr,
                  data::ReadJobInitResult, data::FileBlockFromCM, data::FileReadDone, data::FileReadError,
                  data::FileDigestFromCM, data::AllFilesResult, data::CheckHwcodec, data::VideoConnCount,
                  data::WaylandScreencastRestoreToken, data::HwCodecConfig, data::RemoveTrustedDevices,
                  data::ClearTrustedDevices, data::InstallOption, data::ControllingSessionCount, data::SocksWs,
                  data::Whiteboard, data::ControlPermissionsRemoteModify> {
  using TaggedUnion::TaggedUnion;
};

inline constexpr std::size_t DATA_VARIANT_COUNT = 59;
static_assert(Data::VARIANT_COUNT == DATA_VARIANT_COUNT);

// The variant index of a message (its discriminant).
inline std::size_t data_index(const Data& d) { return d.index(); }
// The wire name of variant `index`; empty for an index out of range.
inline std::string_view data_variant_name(std::size_t index) {
  return index < DATA_VARIANT_COUNT ? Data::VARIANT_NAMES[index] : std::string_view{};
}
// Whether variant `index` carries no payload (written with "t" only); false out of range.
inline bool data_variant_is_unit(std::size_t index) {
  return index < DATA_VARIANT_COUNT && Data::VARIANT_IS_UNIT[index];
}

}  // namespace libvantrel::ipc

// Readers of the scalar, text, byte, map and pair payloads of `Data`. Each payload is read
// by the value rules of its C++ type (json_reader.h); the few exceptions are spelled out
// below.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/nested_readers.h"
#include "ipc/payload_readers.h"
#include "ipc/sync_config_reader.h"

namespace libvantrel::ipc {

namespace {

// The message of whichever of `Alts` is variant `variant`, its payload read by JsonRead.
template <class... Alts, class Src>
JsonResult<Data> payload_of_variant(std::size_t variant, Src& src) {
  std::optional<JsonResult<Data>> out;
  (void)((variant == data_variant_index<Alts> ? (out.emplace(data_payload_as<Alts>(src)), true) : false) || ...);
  if (!out) {
    return invalid_value(fmt::format("variant index {}", variant), "a variant of Data with this payload");
  }
  return std::move(*out);
}

// A count: u64, named "usize" in failures.
struct CountRead {
  static JsonResult<std::uint64_t> from_json(JsonReader& r) { return read_u64(r, "usize"); }
  static JsonResult<std::uint64_t> from_content(const JsonValue& v) { return read_u64(v, "usize"); }
};
struct OptionalCountRead {
  static JsonResult<std::optional<std::uint64_t>> from_json(JsonReader& r) {
    if (r.peek() == 'n') {
      JSON_TRY(r.read_null("null"));
      return std::optional<std::uint64_t>();
    }
    auto n = CountRead::from_json(r);
    JSON_TRY(n);
    return std::optional<std::uint64_t>(*n);
  }
  static JsonResult<std::optional<std::uint64_t>> from_content(const JsonValue& v) {
    if (v.is_null()) return std::optional<std::uint64_t>();
    auto n = CountRead::from_content(v);
    JSON_TRY(n);
    return std::optional<std::uint64_t>(*n);
  }
};

template <class Alt, class Reader>
JsonResult<Data> payload_with(JsonReader& r) {
  auto p = Reader::from_json(r);
  JSON_TRY(p);
  return Data{Alt{std::move(*p)}};
}
template <class Alt, class Reader>
JsonResult<Data> payload_with(const JsonValue& v) {
  auto p = Reader::from_content(v);
  JSON_TRY(p);
  return Data{Alt{std::move(*p)}};
}

}  // namespace

JsonResult<Data> optional_text_payload_from_json(std::size_t variant, JsonReader& r) {
  return payload_of_variant<data::SystemInfo, data::HwCodecConfig>(variant, r);
}
JsonResult<Data> optional_text_payload_from_content(std::size_t variant, const JsonValue& v) {
  return payload_of_variant<data::SystemInfo, data::HwCodecConfig>(variant, v);
}

JsonResult<Data> i64_payload_from_json(std::size_t variant, JsonReader& r) {
  return payload_of_variant<data::ClickTime, data::MouseMoveTime>(variant, r);
}
JsonResult<Data> i64_payload_from_content(std::size_t variant, const JsonValue& v) {
  return payload_of_variant<data::ClickTime, data::MouseMoveTime>(variant, v);
}

JsonResult<Data> bool_payload_from_json(std::size_t variant, JsonReader& r) {
  return payload_of_variant<data::ClipboardFileEnabled, data::VoiceCallResponse>(variant, r);
}
JsonResult<Data> bool_payload_from_content(std::size_t variant, const JsonValue& v) {
  return payload_of_variant<data::ClipboardFileEnabled, data::VoiceCallResponse>(variant, v);
}

#define VANTREL_TEXT_VARIANTS \
  data::Theme, data::Language, data::SwitchSidesRequest, data::UrlLink, data::CloseVoiceCall, data::CmErr
JsonResult<Data> text_payload_from_json(std::size_t variant, JsonReader& r) {
  return payload_of_variant<VANTREL_TEXT_VARIANTS>(variant, r);
}
JsonResult<Data> text_payload_from_content(std::size_t variant, const JsonValue& v) {
  return payload_of_variant<VANTREL_TEXT_VARIANTS>(variant, v);
}
#undef VANTREL_TEXT_VARIANTS

JsonResult<Data> text_pair_payload_from_json(std::size_t variant, JsonReader& r) {
  return payload_of_variant<data::FileTransferLog, data::WaylandScreencastRestoreToken>(variant, r);
}
JsonResult<Data> text_pair_payload_from_content(std::size_t variant, const JsonValue& v) {
  return payload_of_variant<data::FileTransferLog, data::WaylandScreencastRestoreToken>(variant, v);
}

#define VANTREL_PLAIN_PAYLOAD_READERS(stem, Alt)                                                  \
  JsonResult<Data> stem##_from_json(JsonReader& r) { return data_payload_as<data::Alt>(r); }      \
  JsonResult<Data> stem##_from_content(const JsonValue& v) { return data_payload_as<data::Alt>(v); }

VANTREL_PLAIN_PAYLOAD_READERS(user_sid, UserSid)
VANTREL_PLAIN_PAYLOAD_READERS(config_payload, Config)
VANTREL_PLAIN_PAYLOAD_READERS(options, Options)
VANTREL_PLAIN_PAYLOAD_READERS(nat_type, NatType)
VANTREL_PLAIN_PAYLOAD_READERS(confirmed_key, ConfirmedKey)
VANTREL_PLAIN_PAYLOAD_READERS(raw_message, RawMessage)
VANTREL_PLAIN_PAYLOAD_READERS(install_option, InstallOption)
VANTREL_PLAIN_PAYLOAD_READERS(control_permissions_remote_modify, ControlPermissionsRemoteModify)

#undef VANTREL_PLAIN_PAYLOAD_READERS

JsonResult<Data> video_conn_count_from_json(JsonReader& r) {
  return payload_with<data::VideoConnCount, OptionalCountRead>(r);
}
JsonResult<Data> video_conn_count_from_content(const JsonValue& v) {
  return payload_with<data::VideoConnCount, OptionalCountRead>(v);
}

JsonResult<Data> controlling_session_count_from_json(JsonReader& r) {
  return payload_with<data::ControllingSessionCount, CountRead>(r);
}
JsonResult<Data> controlling_session_count_from_content(const JsonValue& v) {
  return payload_with<data::ControllingSessionCount, CountRead>(v);
}

// Each element a byte array or a string taken as the bytes of its text.
JsonResult<Data> remove_trusted_devices_from_json(JsonReader& r) {
  std::vector<ByteVec> out;
  auto n = read_array(r, "a sequence", [&](JsonReader& rr, std::size_t) -> JsonResult<> {
    auto b = read_byte_string(rr);
    JSON_TRY(b);
    out.push_back(std::move(*b));
    return {};
  });
  JSON_TRY(n);
  return Data{data::RemoveTrustedDevices{std::move(out)}};
}
JsonResult<Data> remove_trusted_devices_from_content(const JsonValue& v) {
  auto items = array_items(v, "a sequence");
  JSON_TRY(items);
  std::vector<ByteVec> out;
  out.reserve(items->size());
  for (const JsonValue& item : *items) {
    auto b = read_byte_string(item);
    JSON_TRY(b);
    out.push_back(std::move(*b));
  }
  return Data{data::RemoveTrustedDevices{std::move(out)}};
}

// null, or [proxy record or null, text]; the proxy record is read leniently by the
// configuration-sync rules.
JsonResult<Data> socks_ws_from_json(JsonReader& r) {
  if (r.peek() == 'n') {
    JSON_TRY(r.read_null("null"));
    return Data{data::SocksWs{}};
  }
  JsonTupleReader t(r, 2, "a tuple of size 2");
  JSON_TRY(t.begin());
  JSON_TRY(t.element(0));
  auto socks = optional_socks5_server_from_json(r);
  JSON_TRY(socks);
  JSON_TRY(t.element(1));
  auto text = r.read_string();
  JSON_TRY(text);
  JSON_TRY(t.end());
  return Data{data::SocksWs{std::make_pair(std::move(*socks), std::move(*text))}};
}
JsonResult<Data> socks_ws_from_content(const JsonValue& v) {
  if (v.is_null()) return Data{data::SocksWs{}};
  auto items = tuple_items(v, 2, "a tuple of size 2");
  JSON_TRY(items);
  auto socks = optional_socks5_server_from_content((*items)[0]);
  JSON_TRY(socks);
  auto text = read_string((*items)[1]);
  JSON_TRY(text);
  return Data{data::SocksWs{std::make_pair(std::move(*socks), std::move(*text))}};
}

}  // namespace libvantrel::ipc

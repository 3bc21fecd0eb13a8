#include "ipc/control_readers.h"

#include <utility>

#include "ipc/payload_readers.h"

namespace libvantrel::ipc {

namespace {

// `PrivacyModeState` is a plain enum, not a TaggedUnion, so its envelope reader is
// spelled out here.
JsonResult<PrivacyModeState> privacy_mode_state_payload_from_json(std::size_t variant, JsonReader& r) {
  JSON_TRY(unit_variant_payload_from_json("PrivacyModeState", PRIVACY_MODE_STATE_NAMES[variant], r));
  return static_cast<PrivacyModeState>(variant);
}
JsonResult<PrivacyModeState> privacy_mode_state_payload_from_content(std::size_t variant, const JsonValue& v) {
  JSON_TRY(unit_variant_payload_from_content("PrivacyModeState", PRIVACY_MODE_STATE_NAMES[variant], v));
  return static_cast<PrivacyModeState>(variant);
}
JsonResult<PrivacyModeState> privacy_mode_state_absent(std::size_t variant) {
  return static_cast<PrivacyModeState>(variant);
}

constexpr EnumReader<PrivacyModeState> PRIVACY_MODE_STATE_ENUM{
    "adjacently tagged enum PrivacyModeState", PRIVACY_MODE_STATE_NAMES, privacy_mode_state_payload_from_json,
    privacy_mode_state_payload_from_content, privacy_mode_state_absent};

}  // namespace

JsonResult<PrivacyModeState> privacy_mode_state_from_json(JsonReader& r) {
  return read_enum(r, PRIVACY_MODE_STATE_ENUM);
}
JsonResult<PrivacyModeState> privacy_mode_state_from_content(const JsonValue& v) {
  return read_enum(v, PRIVACY_MODE_STATE_ENUM);
}

void drop_data_portable_service(DataPortableService& v) { v = DataPortableService{}; }

JsonResult<Data> privacy_mode_state_payload_from_json(JsonReader& r) {
  return data_payload_as<data::PrivacyModeState>(r);
}
JsonResult<Data> privacy_mode_state_payload_from_content(const JsonValue& v) {
  return data_payload_as<data::PrivacyModeState>(v);
}
JsonResult<Data> data_control_from_json(JsonReader& r) { return data_payload_as<data::Control>(r); }
JsonResult<Data> data_control_from_content(const JsonValue& v) { return data_payload_as<data::Control>(v); }
JsonResult<Data> data_portable_service_from_json(JsonReader& r) {
  return data_payload_as<data::DataPortableService>(r);
}
JsonResult<Data> data_portable_service_from_content(const JsonValue& v) {
  return data_payload_as<data::DataPortableService>(v);
}

}  // namespace libvantrel::ipc

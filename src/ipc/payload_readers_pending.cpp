// Payload readers that are declared in payload_readers.h but not written yet. A frame
// whose payload needs one of them is refused as "unsupported payload", so it is
// undecodable instead of being misread. Each reader, once written in a file of its own,
// is removed from this list.
#include "ipc/payload_readers.h"

namespace libvantrel::ipc {

#define PENDING_PAYLOAD_READER(name, ...) \
  JsonResult<Data> name(__VA_ARGS__) { return unsupported_payload(#name); }

PENDING_PAYLOAD_READER(login_from_json, JsonReader&)
PENDING_PAYLOAD_READER(login_from_content, const JsonValue&)
PENDING_PAYLOAD_READER(chat_message_from_json, JsonReader&)
PENDING_PAYLOAD_READER(chat_message_from_content, const JsonValue&)
PENDING_PAYLOAD_READER(switch_permission_from_json, JsonReader&)
PENDING_PAYLOAD_READER(switch_permission_from_content, const JsonValue&)
PENDING_PAYLOAD_READER(online_status_from_json, JsonReader&)
PENDING_PAYLOAD_READER(online_status_from_content, const JsonValue&)
PENDING_PAYLOAD_READER(optional_text_payload_from_json, std::size_t, JsonReader&)
PENDING_PAYLOAD_READER(optional_text_payload_from_content, std::size_t, const JsonValue&)
PENDING_PAYLOAD_READER(i64_payload_from_json, std::size_t, JsonReader&)
PENDING_PAYLOAD_READER(i64_payload_from_content, std::size_t, const JsonValue&)
PENDING_PAYLOAD_READER(user_sid_from_json, JsonReader&)
PENDING_PAYLOAD_READER(user_sid_from_content, const JsonValue&)
PENDING_PAYLOAD_READER(config_payload_from_json, JsonReader&)
PENDING_PAYLOAD_READER(config_payload_from_content, const JsonValue&)
PENDING_PAYLOAD_READER(options_from_json, JsonReader&)
PENDING_PAYLOAD_READER(options_from_content, const JsonValue&)
PENDING_PAYLOAD_READER(nat_type_from_json, JsonReader&)
PENDING_PAYLOAD_READER(nat_type_from_content, const JsonValue&)
PENDING_PAYLOAD_READER(confirmed_key_from_json, JsonReader&)
PENDING_PAYLOAD_READER(confirmed_key_from_content, const JsonValue&)
PENDING_PAYLOAD_READER(raw_message_from_json, JsonReader&)
PENDING_PAYLOAD_READER(raw_message_from_content, const JsonValue&)
PENDING_PAYLOAD_READER(bool_payload_from_json, std::size_t, JsonReader&)
PENDING_PAYLOAD_READER(bool_payload_from_content, std::size_t, const JsonValue&)
PENDING_PAYLOAD_READER(text_payload_from_json, std::size_t, JsonReader&)
PENDING_PAYLOAD_READER(text_payload_from_content, std::size_t, const JsonValue&)
PENDING_PAYLOAD_READER(text_pair_payload_from_json, std::size_t, JsonReader&)
PENDING_PAYLOAD_READER(text_pair_payload_from_content, std::size_t, const JsonValue&)
PENDING_PAYLOAD_READER(video_conn_count_from_json, JsonReader&)
PENDING_PAYLOAD_READER(video_conn_count_from_content, const JsonValue&)
PENDING_PAYLOAD_READER(controlling_session_count_from_json, JsonReader&)
PENDING_PAYLOAD_READER(controlling_session_count_from_content, const JsonValue&)
PENDING_PAYLOAD_READER(remove_trusted_devices_from_json, JsonReader&)
PENDING_PAYLOAD_READER(remove_trusted_devices_from_content, const JsonValue&)
PENDING_PAYLOAD_READER(install_option_from_json, JsonReader&)
PENDING_PAYLOAD_READER(install_option_from_content, const JsonValue&)
PENDING_PAYLOAD_READER(socks_ws_from_json, JsonReader&)
PENDING_PAYLOAD_READER(socks_ws_from_content, const JsonValue&)
PENDING_PAYLOAD_READER(control_permissions_remote_modify_from_json, JsonReader&)
PENDING_PAYLOAD_READER(control_permissions_remote_modify_from_content, const JsonValue&)

#undef PENDING_PAYLOAD_READER

}  // namespace libvantrel::ipc

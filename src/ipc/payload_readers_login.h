// The fields of the login, chat and permission records as `read_record` reads them
// (nested_readers.h): objects only, exact names, members of other names skipped, every
// field required, no defaults. The readers themselves are declared in payload_readers.h.
#pragma once

#include <tuple>

#include "ipc/data.h"
#include "ipc/nested_readers.h"

namespace libvantrel::ipc {

#define VANTREL_LOGIN_FIELD(f) record_field(#f, &data::Login::f)
template <>
struct RecordFields<data::Login> {
  static constexpr auto fields = std::make_tuple(
      VANTREL_LOGIN_FIELD(id), VANTREL_LOGIN_FIELD(is_file_transfer), VANTREL_LOGIN_FIELD(is_view_camera),
      VANTREL_LOGIN_FIELD(is_terminal), VANTREL_LOGIN_FIELD(peer_id), VANTREL_LOGIN_FIELD(name),
      VANTREL_LOGIN_FIELD(avatar), VANTREL_LOGIN_FIELD(authorized), VANTREL_LOGIN_FIELD(port_forward),
      VANTREL_LOGIN_FIELD(keyboard), VANTREL_LOGIN_FIELD(clipboard), VANTREL_LOGIN_FIELD(audio),
      VANTREL_LOGIN_FIELD(file), VANTREL_LOGIN_FIELD(file_transfer_enabled), VANTREL_LOGIN_FIELD(restart),
      VANTREL_LOGIN_FIELD(recording), VANTREL_LOGIN_FIELD(block_input), VANTREL_LOGIN_FIELD(privacy_mode),
      VANTREL_LOGIN_FIELD(from_switch));
};
#undef VANTREL_LOGIN_FIELD

template <>
struct RecordFields<data::ChatMessage> {
  static constexpr auto fields = std::make_tuple(record_field("text", &data::ChatMessage::text));
};
template <>
struct RecordFields<data::SwitchPermission> {
  static constexpr auto fields = std::make_tuple(record_field("name", &data::SwitchPermission::name),
                                                 record_field("enabled", &data::SwitchPermission::enabled));
};

}  // namespace libvantrel::ipc

// The login, chat and permission records as `read_record` reads them (nested_readers.h):
// objects only, exact names, members of other names skipped, every field required, no
// defaults. Their fields are in record_fields.h.
#include "ipc/payload_readers.h"
#include "ipc/nested_readers.h"
#include "ipc/record_fields.h"

namespace libvantrel::ipc {

VANTREL_DATA_RECORD_READERS(login, Login)
VANTREL_DATA_RECORD_READERS(chat_message, ChatMessage)
VANTREL_DATA_RECORD_READERS(switch_permission, SwitchPermission)

// null, or [i64, bool].
JsonResult<Data> online_status_from_json(JsonReader& r) { return data_payload_as<data::OnlineStatus>(r); }
JsonResult<Data> online_status_from_content(const JsonValue& v) { return data_payload_as<data::OnlineStatus>(v); }

}  // namespace libvantrel::ipc

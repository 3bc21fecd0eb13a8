#include "ipc/handler_requests.h"

#include <optional>
#include <utility>

#include "ipc/close_request.h"
#include "ipc/connection.h"
#include "ipc/handler.h"
#include "ipc/switch_sides.h"

namespace libvantrel::ipc {

boost::asio::awaitable<void> handle_request(Data data, IpcConnection& connection) {
  if (data.holds<data::Close>()) {
    co_await handle_close();
    co_return;
  }
  std::optional<Data> reply;
  if (auto* request = data.get_if<data::SwitchSidesRequest>()) {
    reply = answer_switch_sides_request(std::move(request->payload));
  } else if (auto* question = data.get_if<data::SwitchSidesUuid>()) {
    reply = answer_switch_sides_uuid(std::move(*question));
  } else if (data.holds<data::ControlPermissionsRemoteModify>()) {
    reply = answer_control_permissions_remote_modify();
  }
  if (reply) co_await send_reply(connection, *reply);
}

}  // namespace libvantrel::ipc

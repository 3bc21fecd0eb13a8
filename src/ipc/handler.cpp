#include "ipc/handler.h"

#include "ipc/connection.h"
#include "ipc/handler_requests.h"
#include "ipc/side_effects.h"
#include "ipc/sync_config_reply.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "base/log.h"

namespace libvantrel::ipc {

namespace {

constexpr const char* kTarget = "libvantrel::ipc";

using zeb_common::config::Config;
using zeb_common::config::Config2;

boost::asio::awaitable<void> handle_sync_config(data::SyncConfig request, IpcConnection& connection) {
  if (!request.payload) {
    // The records as they are now, written once per change of them rather than per read.
    std::shared_ptr<const std::string> frame = sync_config_read_reply();
    if (!frame->empty()) {
      co_await send_encoded_reply(connection, *frame);
      co_return;
    }
    // Too large to frame: the send reports it, as for any reply.
    Data reply = data::SyncConfig{std::make_pair(Config::get(), Config2::get())};
    co_await send_reply(connection, reply);
    co_return;
  }
  // Declared after `request`, so an abandoned call drops the pending send, then runs the
  // side effects, then frees the received records.
  WatchedOptionsGuard guard;
  Config::set(std::move(request.payload->first));
  Config2::set(std::move(request.payload->second));
  co_await send_reply(connection, Data(data::SyncConfig{}));
  guard.apply();
}

}  // namespace

namespace {
void log_failed_send(const zeb_common::Result<>& sent, const char* file, unsigned line, unsigned column) {
  if (!sent.has_value()) {
    LOG_DEBUG(kTarget, "{:?}, {}:{}:{}:{}", sent.error(), kTarget, file, line, column);
  }
}
}  // namespace

boost::asio::awaitable<void> send_reply(IpcConnection& connection, const Data& reply, const char* file,
                                        unsigned line, unsigned column) {
  log_failed_send(co_await connection.send(reply), file, line, column);
}

boost::asio::awaitable<void> send_encoded_reply(IpcConnection& connection, std::string_view frame, const char* file,
                                                unsigned line, unsigned column) {
  log_failed_send(co_await connection.send_encoded(frame), file, line, column);
}

boost::asio::awaitable<void> handle(Data data, IpcConnection& connection) {
  if (auto* sync = data.get_if<data::SyncConfig>()) {
    co_await handle_sync_config(std::move(*sync), connection);
    co_return;
  }
  co_await handle_request(std::move(data), connection);
}

}  // namespace libvantrel::ipc

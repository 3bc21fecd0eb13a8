#include "ipc/handler.h"

#include "ipc/connection.h"
#include "ipc/side_effects.h"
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

boost::asio::awaitable<void> send_reply(IpcConnection& connection, const Data& reply, const char* file,
                                        unsigned line, unsigned column) {
  auto sent = co_await connection.send(reply);
  if (!sent.has_value()) {
    LOG_DEBUG(kTarget, "{:?}, {}:{}:{}:{}", sent.error(), kTarget, file, line, column);
  }
}

boost::asio::awaitable<void> handle(Data data, IpcConnection& connection) {
  if (auto* sync = data.get_if<data::SyncConfig>()) {
    co_await handle_sync_config(std::move(*sync), connection);
  }
}

}  // namespace libvantrel::ipc

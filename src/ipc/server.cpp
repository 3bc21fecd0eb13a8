#include "ipc/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "ipc/auth/ipc_auth.h"
#include "ipc/client.h"
#include "ipc/connection.h"
#include "ipc/fs/listener.h"
#include "ipc/handler.h"
#include "os/peer_cred.h"
#include "zeb_common/config/paths.h"
#include "base/log.h"

namespace libvantrel::ipc {

namespace asio = boost::asio;
using zeb_common::Error;
using zeb_common::Result;

namespace {
constexpr const char* kTarget = "libvantrel::ipc";

// Quotes `text` as a debug string: backslash and double quote escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}
}  // namespace

bool is_resource_exhaustion(const Error& error) {
  auto code = error.os_code();
  return code && (*code == EMFILE || *code == ENFILE || *code == ENOBUFS || *code == ENOMEM);
}

std::string io_error_description(const Error& error) {
  auto kind = zeb_common::error_kind_name(error.kind());
  if (auto code = error.os_code())
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *code, kind, debug_quoted(std::strerror(*code)));
  return fmt::format("Custom {{ kind: {}, error: {} }}", kind, debug_quoted(error.message()));
}

std::string data_kind_text(const Data& data) { return fmt::format("Discriminant({})", data.index()); }

std::optional<uid_t> peer_uid(IpcConnection& connection) {
  return os::peer_uid(connection.socket().native_handle());
}

asio::awaitable<void> serve_ipc_connection(IpcConnection connection, std::string postfix) {
  const bool service_channel = postfix == "_service";
  for (;;) {
    auto next = co_await connection.next();
    if (!next.has_value()) {
      LOG_TRACE(kTarget, "ipc '{}' connection closed: {}", postfix, next.error());
      co_return;
    }
    if (!next->has_value()) {
      if (service_channel) co_return;
      continue;
    }
    Data& message = **next;
    if (service_channel && !message.holds<data::SyncConfig>()) {
      LOG_WARN(kTarget, "Rejected non-sync data on protected _service IPC channel: postfix={}, data_kind={}, peer_uid={}",
               postfix, data_kind_text(message), ipc_auth::optional_text(peer_uid(connection)));
      co_return;
    }
    co_await handle(std::move(message), connection);
  }
}

asio::awaitable<Result<>> ipc_server_loop(std::string postfix) {
  auto listener = co_await bind_ipc_listener(postfix, open_probe_channel);
  if (!listener.has_value()) co_return zeb_common::fail(std::move(listener).error());
  auto executor = co_await asio::this_coro::executor;
  const bool is_protected = zeb_common::config::is_protected_ipc_postfix(postfix);
  for (;;) {
    auto stream = co_await accept_ipc_stream(*listener);
    if (!stream.has_value()) {
      LOG_ERROR(kTarget, "Couldn't get client: {}", io_error_description(stream.error()));
      if (is_resource_exhaustion(stream.error())) {
        // A runtime timer, never a blocking sleep: the loop shares its thread with every
        // connection.
        asio::steady_timer pause(executor, kAcceptResourcePause);
        co_await pause.async_wait(asio::use_awaitable);
      }
      continue;
    }
    IpcConnection connection(std::move(stream->socket));
    if (is_protected && !ipc_auth::authorize_ipc_peer(connection.socket().native_handle(), postfix)) continue;
    asio::co_spawn(executor, serve_ipc_connection(std::move(connection), postfix), asio::detached);
  }
}

Result<> start(std::string_view postfix) {
  std::optional<asio::io_context> runtime;
  try {
    runtime.emplace(1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
  std::optional<Result<>> outcome;
  asio::co_spawn(*runtime, ipc_server_loop(std::string(postfix)), [&](std::exception_ptr error, Result<> result) {
    if (error) {
      outcome = zeb_common::fail("ipc server ended by an exception");
    } else {
      outcome = std::move(result);
    }
    runtime->stop();
  });
  runtime->run();
  runtime.reset();
  if (!outcome) return zeb_common::fail("ipc server ended without a result");
  return std::move(*outcome);
}

}  // namespace libvantrel::ipc

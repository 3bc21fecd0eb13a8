#include "ipc/fs/listener.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ipc/fs/ipc_fs.h"
#include "os/file.h"
#include "os/unix_socket.h"
#include "zeb_common/config/paths.h"
#include "base/log.h"

namespace libvantrel::ipc {

namespace asio = boost::asio;
using zeb_common::Error;
using zeb_common::ErrorKind;
using zeb_common::Result;

namespace {

constexpr std::string_view kTarget = "libvantrel::ipc";
constexpr std::string_view kFsTarget = "libvantrel::ipc::ipc_fs";

Result<asio::local::stream_protocol::acceptor> listen_on(const asio::any_io_executor& ex, const std::string& path) {
  if (auto valid = os::check_unix_socket_path(path); !valid) return zeb_common::fail(std::move(valid).error());
  auto fd = os::unix_stream_socket();
  if (!fd) return zeb_common::fail(std::move(fd).error());
  if (auto bound = os::bind_unix_socket(fd->get(), path); !bound) return zeb_common::fail(std::move(bound).error());
  if (auto listening = os::listen_socket(fd->get(), 1024); !listening)
    return zeb_common::fail(std::move(listening).error());

  asio::local::stream_protocol::acceptor acceptor(ex);
  boost::system::error_code ec;
  acceptor.assign(asio::local::stream_protocol(), fd->get(), ec);
  if (ec) return zeb_common::fail_errno(ec.value());
  fd->release();
  return acceptor;
}

}  // namespace

asio::awaitable<Result<IpcListener>> bind_ipc_listener(std::string postfix, ipc_fs::ProbeConnect connect,
                                                       std::uint64_t probe_limit_ms) {
  auto repaired = ipc_fs::prepare_ipc_parent_dir(postfix);
  if (!repaired) co_return zeb_common::fail(std::move(repaired).error());

  const bool alive = co_await ipc_fs::check_existing_ipc_server(std::move(connect), postfix, probe_limit_ms);
  if (!alive && *repaired) {
    if (auto scrubbed = ipc_fs::scrub_ipc_parent_dir(postfix); !scrubbed)
      co_return zeb_common::fail(std::move(scrubbed).error());
  }

  const std::string path = zeb_common::config::ipc_path(postfix);
  auto acceptor = listen_on(co_await asio::this_coro::executor, path);
  if (!acceptor) {
    LOG_ERROR(kTarget, "Failed to start ipc{} server at path {}: {}", postfix, path, acceptor.error());
    co_return zeb_common::fail(std::move(acceptor).error());
  }
  IpcListener listener(std::move(*acceptor));

  if (postfix == "_service")
    LOG_INFO(kTarget, "Started protected ipc service server: postfix={}", postfix);
  else
    LOG_INFO(kTarget, "Started ipc{} server at path: {}", postfix, path);

  if (auto perm = os::set_path_mode(path, ipc_fs::ipc_socket_mode(postfix)); !perm) {
    LOG_ERROR(kTarget, "Failed to set permissions on ipc{} socket at path {}: {}", postfix, path, perm.error());
    (void)os::remove_file(path);
    co_return zeb_common::fail(std::move(perm).error());
  }

  if (auto written = ipc_fs::write_ipc_pid_file(postfix); !written)
    LOG_WARN(kFsTarget, "Failed to write pid file for postfix '{}', path='{}', err={}", postfix,
             ipc_fs::pid_file_path(postfix), written.error());
  co_return listener;
}

asio::awaitable<Result<AcceptedIpcStream>> accept_ipc_stream(IpcListener& listener) {
  auto& acceptor = listener.acceptor();
  for (;;) {
    auto accepted = os::accept_connection(acceptor.native_handle());
    if (!accepted) co_return zeb_common::fail(std::move(accepted).error());
    if (!*accepted) {
      boost::system::error_code ec;
      co_await acceptor.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return zeb_common::fail_errno(ec.value());
      continue;
    }
    UnixStream socket(acceptor.get_executor());
    boost::system::error_code ec;
    socket.assign(asio::local::stream_protocol(), (*accepted)->socket.get(), ec);
    if (ec) co_return zeb_common::fail_errno(ec.value());
    (*accepted)->socket.release();
    co_return AcceptedIpcStream{std::move(socket), std::move((*accepted)->peer_path)};
  }
}

}  // namespace libvantrel::ipc

#include "ipc/fs/listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstring>

#include "ipc/fs/ipc_fs.h"
#include "ipc/fs/ipc_fs_paths.h"
#include "ipc/fs/unix_address.h"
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
  auto addr = unix_socket_address(path);
  if (!addr) return zeb_common::fail(std::move(addr).error());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return zeb_common::fail(Error::last_os_error());
  auto fail_closing = [fd](int code) {
    ::close(fd);
    return zeb_common::fail_errno(code);
  };
  if (::bind(fd, addr->get(), addr->len) != 0) return fail_closing(errno);
  if (::listen(fd, 1024) != 0) return fail_closing(errno);

  asio::local::stream_protocol::acceptor acceptor(ex);
  boost::system::error_code ec;
  acceptor.assign(asio::local::stream_protocol(), fd, ec);
  if (ec) return fail_closing(ec.value());
  return acceptor;
}

Result<> chmod_retrying(const std::string& path, mode_t mode) {
  while (::chmod(path.c_str(), mode) != 0) {
    if (errno != EINTR) return zeb_common::fail(Error::last_os_error());
  }
  return {};
}

}  // namespace

asio::awaitable<Result<IpcListener>> bind_ipc_listener(std::string postfix, std::uint64_t probe_limit_ms) {
  auto repaired = ipc_fs::prepare_ipc_parent_dir(postfix);
  if (!repaired) co_return zeb_common::fail(std::move(repaired).error());

  const bool alive = co_await ipc_fs::check_existing_ipc_server(postfix, probe_limit_ms);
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

  if (auto perm = chmod_retrying(path, ipc_fs::ipc_socket_mode(postfix)); !perm) {
    LOG_ERROR(kTarget, "Failed to set permissions on ipc{} socket at path {}: {}", postfix, path, perm.error());
    ::unlink(path.c_str());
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
    // Room for the peer address of the system this service was made for (106 bytes) and
    // for the larger one here.
    sockaddr_un addr{};
    socklen_t len = sizeof addr;
    int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&addr), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int code = errno;
      if (code == EWOULDBLOCK || code == EAGAIN) {
        boost::system::error_code ec;
        co_await acceptor.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return zeb_common::fail_errno(ec.value());
        continue;
      }
      co_return zeb_common::fail_errno(code);
    }

    std::string peer_path;
    const size_t header = offsetof(sockaddr_un, sun_path);
    if (len > header) {
      peer_path.assign(addr.sun_path, len - header);
      if (!peer_path.empty() && peer_path.back() == '\0') peer_path.pop_back();
    }
    UnixStream socket(acceptor.get_executor());
    boost::system::error_code ec;
    socket.assign(asio::local::stream_protocol(), fd, ec);
    if (ec) {
      ::close(fd);
      co_return zeb_common::fail_errno(ec.value());
    }
    co_return AcceptedIpcStream{std::move(socket), std::move(peer_path)};
  }
}

}  // namespace libvantrel::ipc

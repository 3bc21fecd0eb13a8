#include "ipc/client.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdio>
#include <variant>

#include "ipc/fs/unix_address.h"
#include "os/peer_cred.h"
#include "os/users.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/paths.h"

namespace libvantrel::ipc {

namespace asio = boost::asio;
using zeb_common::Result;
using Clock = std::chrono::steady_clock;

asio::awaitable<Result<IpcConnection>> connect(std::uint64_t ms, std::string postfix) {
  std::string path = zeb_common::config::ipc_path(postfix);
  co_return co_await connect_ipc_socket(std::move(path), ms);
}

asio::awaitable<Result<IpcConnection>> connect_ipc_socket(std::string path, std::uint64_t ms) {
  const auto deadline = ipc_deadline(Clock::now(), ms);
  auto addr = unix_socket_address(path);
  if (!addr) co_return zeb_common::fail(std::move(addr).error());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) co_return zeb_common::fail(zeb_common::Error::last_os_error());
  // From here the socket object owns the descriptor and closes it on every way out.
  IpcConnection::Socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  socket.assign(asio::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    co_return zeb_common::fail_errno(ec.value());
  }

  if (::connect(fd, addr->get(), addr->len) != 0) {
    if (errno != EINPROGRESS) co_return zeb_common::fail_errno(errno);
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(socket.get_executor(), deadline);
    auto woke = co_await (socket.async_wait(asio::socket_base::wait_write, asio::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (woke.index() == 1) co_return zeb_common::fail("deadline has elapsed");
    if (auto wait_ec = std::get<0>(std::get<0>(woke))) co_return zeb_common::fail_errno(wait_ec.value());
    int pending = 0;
    socklen_t len = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) co_return zeb_common::fail_errno(errno);
    if (pending != 0) co_return zeb_common::fail_errno(pending);
  }
  co_return IpcConnection(std::move(socket));
}

namespace {

SocksWsSettings local_socks_ws() {
  using zeb_common::config::Config;
  return {Config::get_socks(), Config::get_option("allow-websocket")};
}

// The settings the main process answers with, or none.
asio::awaitable<std::optional<SocksWsSettings>> ask_socks_ws(std::uint64_t connect_ms, std::uint64_t reply_ms) {
  auto conn = co_await connect(connect_ms, "");
  if (!conn) co_return std::nullopt;
  // Only a process of our own user may set our proxy.
  auto peer = os::peer_uid(conn->socket().native_handle());
  if (!peer || *peer != os::effective_uid()) co_return std::nullopt;
  // Messages are named rather than temporaries of the co_await expression: g++ 12 destroys
  // such temporaries twice.
  const Data request{data::SocksWs{}};
  auto sent = co_await conn->send(request);
  if (!sent) co_return std::nullopt;
  auto reply = co_await conn->next_timeout(reply_ms);
  if (!reply || !*reply) co_return std::nullopt;
  const auto* answer = (*reply)->get_if<data::SocksWs>();
  if (answer == nullptr || !answer->payload) co_return std::nullopt;
  co_return *answer->payload;
}

}  // namespace

asio::awaitable<SocksWsSettings> fetch_socks_ws(std::uint64_t connect_ms, std::uint64_t reply_ms) {
  using zeb_common::config::Config;
  auto fetched = co_await ask_socks_ws(connect_ms, reply_ms);
  if (!fetched) co_return local_socks_ws();
  Config::set_socks(fetched->first);
  Config::set_option("allow-websocket", fetched->second);
  co_return std::move(*fetched);
}

SocksWsSettings fetch_socks_ws_blocking() {
  std::optional<asio::io_context> runtime;
  try {
    runtime.emplace(1);
    // A timer brings up the runtime's I/O driver and timer queue, which are otherwise made
    // on first use: any failure to build them shows here.
    asio::steady_timer probe(*runtime);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    std::fflush(stderr);
    ::pthread_exit(nullptr);
  }
  std::optional<SocksWsSettings> result;
  std::exception_ptr failure;
  asio::co_spawn(*runtime, fetch_socks_ws(), [&](std::exception_ptr e, SocksWsSettings r) {
    failure = e;
    if (!e) result = std::move(r);
  });
  runtime->run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace libvantrel::ipc

#include "ipc/client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <variant>

#include "os/peer_cred.h"
#include "os/thread.h"
#include "os/unix_socket.h"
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
  if (auto valid = os::check_unix_socket_path(path); !valid) co_return zeb_common::fail(std::move(valid).error());
  auto fd = os::unix_stream_socket();
  if (!fd) co_return zeb_common::fail(std::move(fd).error());
  // From here the socket object owns the descriptor and closes it on every way out.
  IpcConnection::Socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  socket.assign(asio::local::stream_protocol(), fd->get(), ec);
  if (ec) co_return zeb_common::fail_errno(ec.value());
  const int raw = fd->release();

  auto connected = os::start_connect(raw, path);
  if (!connected) co_return zeb_common::fail(std::move(connected).error());
  if (!*connected) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(socket.get_executor(), deadline);
    auto woke = co_await (socket.async_wait(asio::socket_base::wait_write, asio::as_tuple(asio::use_awaitable)) ||
                          timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (woke.index() == 1) co_return zeb_common::fail("deadline has elapsed");
    if (auto wait_ec = std::get<0>(std::get<0>(woke))) co_return zeb_common::fail_errno(wait_ec.value());
    if (auto done = os::connect_result(raw); !done) co_return zeb_common::fail(std::move(done).error());
  }
  co_return IpcConnection(std::move(socket));
}

namespace {

class ConnectionProbeChannel final : public ipc_fs::ProbeChannel {
 public:
  explicit ConnectionProbeChannel(IpcConnection conn) : conn_(std::move(conn)) {}

  std::optional<uid_t> server_uid() override { return os::peer_uid(conn_.socket().native_handle()); }

  asio::awaitable<bool> serves_config_read(std::uint64_t limit_ms) override {
    // Named rather than a temporary of the co_await expression: g++ 12 destroys such
    // temporaries twice.
    const Data read_request{data::SyncConfig{}};
    auto sent = co_await conn_.send(read_request);
    if (!sent) co_return false;
    auto reply = co_await conn_.next_timeout(limit_ms);
    if (!reply || !*reply) co_return false;
    const auto* records = (*reply)->get_if<data::SyncConfig>();
    co_return records != nullptr && records->payload.has_value();
  }

 private:
  IpcConnection conn_;
};

}  // namespace

asio::awaitable<Result<std::unique_ptr<ipc_fs::ProbeChannel>>> open_probe_channel(std::string postfix,
                                                                                  std::uint64_t limit_ms) {
  auto conn = co_await connect(limit_ms, std::move(postfix));
  if (!conn) co_return zeb_common::fail(std::move(conn).error());
  co_return std::unique_ptr<ipc_fs::ProbeChannel>(std::make_unique<ConnectionProbeChannel>(std::move(*conn)));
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
    os::exit_current_thread();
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

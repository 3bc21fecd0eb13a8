// A process that receives one close request over a test channel, with the role its first
// argument gives. The environment names its application, its relaunch command and its
// settings home. It prints "request <monotonic ns>" just before the request is sent.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ipc/connection.h"
#include "ipc/server.h"
#include "os/application.h"
#include "platform/macos/service.h"
#include "zeb_common/config/paths.h"

namespace asio = boost::asio;
using libvantrel::ipc::IpcConnection;

namespace {
asio::awaitable<void> send_close(IpcConnection& peer) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  std::printf("request %lld\n", static_cast<long long>(ns));
  std::fflush(stdout);
  const libvantrel::ipc::Data close = libvantrel::ipc::data::Close{};
  (void)co_await peer.send(close);
}
}  // namespace

int main(int argc, char** argv) {
  libvantrel::platform::macos::record_command_line(argc, argv);
  if (const char* app = std::getenv("CLOSE_CHILD_APP_NAME")) zeb_common::config::set_app_name(app);
  if (const char* command = std::getenv("CLOSE_CHILD_RELAUNCH")) os::set_relaunch_command(command);
  asio::io_context io(1);
  IpcConnection::Socket a(io), b(io);
  asio::local::connect_pair(a, b);
  IpcConnection peer(std::move(a));
  asio::co_spawn(io, libvantrel::ipc::serve_ipc_connection(IpcConnection(std::move(b)), "_test"), asio::detached);
  asio::co_spawn(io, send_close(peer), asio::detached);
  io.run();
  std::printf("returned\n");
  return 0;
}

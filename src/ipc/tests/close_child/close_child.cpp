// A process that receives one close request over a test channel, with the role its first
// argument gives. The environment names its application, its relaunch command and its
// settings home. Remote input holds one key down, and the current privacy-mode object
// prints "privacy off: connection <id>, <state>, keys held <n>" when it is turned off. It
// prints "request <monotonic ns>, keys held <n>" just before the request is sent.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/connection.h"
#include "ipc/server.h"
#include "os/application.h"
#include "platform/macos/service.h"
#include "privacy_mode/privacy_mode.h"
#include "server/input_service.h"
#include "zeb_common/config/paths.h"

namespace asio = boost::asio;
using libvantrel::ipc::IpcConnection;
namespace input_service = libvantrel::server::input_service;
namespace privacy_mode = libvantrel::privacy_mode;

namespace {

std::size_t keys_held() {
  auto& held = input_service::KEY_DOWN_TIMES();
  std::lock_guard lock(held.mutex);
  return held.map.size();
}

// Turned on for nobody; says when it is turned off, and how many keys were held then.
class RecordingPrivacyMode final : public privacy_mode::PrivacyMode {
 public:
  bool query_flag() override { return false; }
  zeb_common::Result<void> prepare() override { return {}; }
  void force_off() override {}
  zeb_common::Result<bool> enable_for_conn(std::int32_t) override { return true; }
  zeb_common::Result<void> disable_for_conn(std::int32_t conn, libvantrel::ipc::PrivacyModeState state) override {
    std::printf("privacy off: connection %d, %s, keys held %zu\n", conn,
                std::string(libvantrel::ipc::PRIVACY_MODE_STATE_NAMES[static_cast<std::size_t>(state)]).c_str(),
                keys_held());
    return {};
  }
  std::int32_t owner_conn() const override { return 0; }
  std::string_view impl_name() const override { return privacy_mode::DEFAULT_PRIVACY_IMPL_KEY(); }
  zeb_common::Result<bool> check_enable_allowed(std::int32_t) override { return true; }
  zeb_common::Result<void> check_disable_allowed(std::int32_t) override { return {}; }
};

std::unique_ptr<privacy_mode::PrivacyMode> new_recording_mode(std::string_view) {
  return std::make_unique<RecordingPrivacyMode>();
}

asio::awaitable<void> send_close(IpcConnection& peer) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  std::printf("request %lld, keys held %zu\n", static_cast<long long>(ns), keys_held());
  std::fflush(stdout);
  const libvantrel::ipc::Data close = libvantrel::ipc::data::Close{};
  (void)co_await peer.send(close);
}
}  // namespace

int main(int argc, char** argv) {
  libvantrel::platform::macos::record_command_line(argc, argv);
  if (const char* app = std::getenv("CLOSE_CHILD_APP_NAME")) zeb_common::config::set_app_name(app);
  if (const char* command = std::getenv("CLOSE_CHILD_RELAUNCH")) os::set_relaunch_command(command);
  input_service::record_key_state(input_service::KeyRecord::raw(0, 0x31), true);
  {
    auto& registry = privacy_mode::PRIVACY_MODE_CREATORS();
    std::lock_guard lock(registry.mutex);
    registry.creators[privacy_mode::DEFAULT_PRIVACY_IMPL_KEY()] = new_recording_mode;
  }
  {
    auto& current = privacy_mode::CURRENT_PRIVACY_MODE();
    std::lock_guard lock(current.mutex);
    if (!current.mode) std::printf("no privacy-mode object\n");
  }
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

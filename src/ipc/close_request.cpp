#include "ipc/close_request.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/log.h"
#include "ipc/fs/ipc_fs.h"
#include "os/application.h"
#include "os/directory.h"
#include "os/users.h"
#include "platform/macos/service.h"
#include "privacy_mode/privacy_mode.h"
#include "server/input_service.h"
#include "zeb_common/config/paths.h"
#include "zeb_common/sleep.h"

namespace libvantrel::ipc {

namespace {

constexpr const char* kTarget = "libvantrel::ipc";

[[noreturn]] void exit_closed() {
  std::fflush(stdout);
  std::_Exit(CLOSE_EXIT_STATUS);
}

}  // namespace

std::string application_bundle_path() { return "/Applications/" + zeb_common::config::app_name() + ".app"; }

void remove_main_socket() {
  const std::string path = zeb_common::config::ipc_path("");
  auto parent = ipc_fs::socket_parent(path);
  if (!parent) return;
  auto dir = os::open_directory_no_follow(*parent);
  if (!dir.has_value()) return;
  auto folder = os::file_status(dir->get());
  if (!folder.has_value() || !folder->directory) return;
  if (folder->owner != os::effective_uid() && folder->owner != 0) return;
  const std::string entry = ipc_fs::socket_entry_name("");
  auto status = os::entry_status(dir->get(), entry);
  if (!status.has_value() || !status->socket) return;
  (void)os::remove_entry(dir->get(), entry, false);
}

boost::asio::awaitable<void> handle_close() {
  LOG_INFO(kTarget, "Receive close message");
  server::input_service::fix_key_down_timeout_at_exit();
  if (platform::macos::IS_SERVER()) (void)privacy_mode::disable_current_privacy(0, PrivacyModeState::OffByPeer);
  if (!platform::macos::IS_MAIN()) exit_closed();
  remove_main_socket();
  co_await zeb_common::async_sleep_secs_f32(1.5f);
  (void)os::relaunch_application(application_bundle_path());
  co_await zeb_common::async_sleep_secs_f32(0.3f);
  platform::macos::close_application();
  exit_closed();
}

}  // namespace libvantrel::ipc

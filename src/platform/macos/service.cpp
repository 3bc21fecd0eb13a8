#include "platform/macos/service.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "capsel/hwcodec.h"
#include "common/custom_client_config.h"
#include "common/nat_probe.h"
#include "ipc/client.h"
#include "os/app_kit.h"
#include "ipc/server.h"
#include "os/process_start.h"
#include "os/users.h"
#include "zeb_common/config/paths.h"
#include "base/log.h"
#include "zeb_common/logging.h"
#include "base/utf8.h"

namespace libvantrel::platform::macos {

namespace {

constexpr const char* kTarget = "libvantrel::platform::macos";

struct CommandLine {
  std::mutex mu;
  std::vector<std::string> args;
};
CommandLine& command_line() {
  static CommandLine line;
  return line;
}

const RoleFlags& process_role_flags() {
  static const RoleFlags flags = [] {
    auto& line = command_line();
    std::lock_guard lock(line.mu);
    return role_flags(line.args);
  }();
  return flags;
}

}  // namespace

void record_command_line(int argc, char** argv) {
  auto& line = command_line();
  std::lock_guard lock(line.mu);
  line.args.assign(argv, argv + argc);
}

RoleFlags role_flags(std::span<const std::string> args) {
  if (args.size() < 2) return {};
  const std::string& first = args[1];
  return RoleFlags{first.size() < 2 || !first.starts_with("--"), first == "--server"};
}

bool IS_MAIN() { return process_role_flags().is_main; }
bool IS_SERVER() { return process_role_flags().is_server; }

std::string current_username() {
  auto name = os::effective_user_name();
  std::string out = name.has_value() && zeb_common::utf8::is_valid(*name) ? *name : std::string("unknown");
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

void close_application() { os::app_kit::ns_application_terminate(); }

void start_ipc_service() {
  LOG_INFO(kTarget, "Username: {}", current_username());
  auto started = ipc::start("_service");
  if (!started.has_value()) LOG_ERROR(kTarget, "Failed to start ipc_service: {}", started.error());
}

namespace {

// The NAT test's take-over of the main process's proxy settings; src/common cannot reach the
// IPC client itself, which sits above it.
boost::asio::awaitable<void> fetch_main_process_socks_ws() { co_await ipc::fetch_socks_ws(); }

}  // namespace

void service_main() {
  common::load_custom_client_config();
  common::set_socks_ws_fetcher(fetch_main_process_socks_ws);
  // Releasing the handle leaves logging on for the life of the process.
  { auto handle = zeb_common::init_logging(zeb_common::config::log_path(), "service"); }
  start_ipc_service();
}

int service_entry(int argc, char** argv) {
  // The codec probe's child: no second service, no logging, nothing of the running one's.
  if (argc >= 2 && argv[1] == capsel::common::hwcodec::CHECK_HWCODEC_CONFIG_ARG) {
    const int status = capsel::common::hwcodec::run_check_hwcodec_child();
    std::fflush(stdout);
    std::_Exit(status);
  }
  os::ignore_broken_pipe_signal();
  os::reopen_closed_standard_descriptors();
  os::set_main_thread_name("main");
  record_command_line(argc, argv);
  service_main();
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace libvantrel::platform::macos

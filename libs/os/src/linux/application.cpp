#include "os/application.h"

#include <mutex>

#include "os/child_process.h"

namespace os {

namespace {
struct RelaunchSetting {
  std::mutex mu;
  std::string command;
};
RelaunchSetting& relaunch_setting() {
  static RelaunchSetting setting;
  return setting;
}
}  // namespace

std::string relaunch_command() {
  auto& s = relaunch_setting();
  std::lock_guard lock(s.mu);
  return s.command;
}

void set_relaunch_command(std::string path) {
  auto& s = relaunch_setting();
  std::lock_guard lock(s.mu);
  s.command = std::move(path);
}

zeb_common::Result<> relaunch_application(const std::string& bundle_path) {
  const std::string command = relaunch_command();
  if (command.empty()) return {};
  if (!command.starts_with('/'))
    return zeb_common::fail_io(zeb_common::ErrorKind::InvalidInput,
                               "relaunch command is not an absolute path: " + command);
  const std::string args[] = {"-n", bundle_path};
  auto child = ChildProcess::spawn(command, args);
  if (!child.has_value()) return zeb_common::fail(std::move(child).error());
  return {};
}

}  // namespace os

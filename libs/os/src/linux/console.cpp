#include "os/console.h"

#include <sys/stat.h>

#include <mutex>

namespace os {

namespace {
struct ConsolePath {
  std::mutex mu;
  std::string path = "/dev/console";
};
ConsolePath& console_path() {
  static ConsolePath p;
  return p;
}
}  // namespace

std::string console_device_path() {
  auto& p = console_path();
  std::lock_guard lock(p.mu);
  return p.path;
}

void set_console_device_path(std::string path) {
  auto& p = console_path();
  std::lock_guard lock(p.mu);
  p.path = std::move(path);
}

std::optional<uid_t> console_owner_uid() {
  std::string path = console_device_path();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

}  // namespace os

#include "os/machine_id.h"

#include <mutex>

#include "os/file.h"

namespace os {

namespace {
std::mutex g_path_mu;
std::string& path_setting() {
  static std::string path = "/etc/machine-id";
  return path;
}
}  // namespace

std::string machine_id_path() {
  std::lock_guard lock(g_path_mu);
  return path_setting();
}

void set_machine_id_path(std::string path) {
  std::lock_guard lock(g_path_mu);
  path_setting() = std::move(path);
}

zeb_common::Result<std::string> read_machine_id() {
  auto text = read_file(machine_id_path());
  if (!text.has_value()) return text;
  std::string id = std::move(*text);
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  if (id.empty()) return zeb_common::fail_io(zeb_common::ErrorKind::InvalidData, "Empty machine id");
  return id;
}

}  // namespace os

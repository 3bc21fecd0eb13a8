#include "zeb_common/config/paths.h"

#include <cstdlib>
#include <mutex>

#include "os/users.h"
#include "base/utf8.h"

namespace zeb_common::config {

namespace fs = std::filesystem;

namespace {

Shared<std::string>& APP_NAME() {
  static Shared<std::string> name{.mutex = {}, .value = std::string(DEFAULT_APP_NAME)};
  return name;
}

Shared<std::string>& ORG() {
  static Shared<std::string> org{.mutex = {}, .value = std::string(DEFAULT_ORG)};
  return org;
}

std::string spaces_to_hyphens(std::string s) {
  for (char& c : s)
    if (c == ' ') c = '-';
  return s;
}

std::string bundle_id(const std::string& org_name, const std::string& app) {
  std::string out;
  for (const std::string& piece : {std::string(), spaces_to_hyphens(org_name), spaces_to_hyphens(app)}) {
    if (piece.empty()) continue;
    if (!out.empty()) out += '.';
    out += piece;
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::string app_name() {
  std::shared_lock lock(APP_NAME().mutex);
  return APP_NAME().value;
}

void set_app_name(std::string name) {
  std::unique_lock lock(APP_NAME().mutex);
  APP_NAME().value = std::move(name);
}

std::string org() {
  std::shared_lock lock(ORG().mutex);
  return ORG().value;
}

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return fs::path(home);
  if (auto home = os::user_home(os::real_uid())) return fs::path(*home);
  return std::nullopt;
}

fs::path config_path(std::string_view name) {
  std::string org_name = org();
  std::string app = app_name();
  auto home = home_dir();
  if (!home) return {};
  std::string folder = (*home / "Library/Application Support" / bundle_id(org_name, app)).native();
  if (utf8::is_valid(folder)) replace_all(folder, "Application Support", "Preferences");
  return fs::path(folder) / fs::path(name);
}

fs::path config_file_path(std::string_view suffix) {
  fs::path p = config_path(app_name() + std::string(suffix));
  if (p.empty()) return p;
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s + ".toml");
}

fs::path log_path() {
  if (auto home = home_dir()) return *home / ("Library/Logs/" + app_name());
  fs::path settings = config_path("");
  if (settings.empty() || !settings.has_parent_path()) return {};
  return settings.parent_path() / "log";
}

bool is_protected_ipc_postfix(std::string_view postfix) {
  return postfix == "_service" || postfix.starts_with("_uinput_");
}

std::string ipc_dir(std::uint32_t uid, std::string_view postfix) {
  if (is_protected_ipc_postfix(postfix)) return "/tmp/" + app_name() + "-service";
  return "/tmp/" + app_name() + "-" + std::to_string(uid);
}

std::string ipc_path(std::string_view postfix) {
  std::string path = ipc_dir(os::effective_uid(), postfix);
  if (!path.ends_with('/')) path += '/';
  path += "ipc";
  path += postfix;
  if (!utf8::is_valid(path)) return {};
  return path;
}

bool option_maps_equal(const OptionMap& a, const OptionMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    auto it = b.find(key);
    if (it == b.end() || it->second != value) return false;
  }
  return true;
}

}  // namespace zeb_common::config

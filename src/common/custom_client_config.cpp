#include "common/custom_client_config.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "os/file.h"
#include "os/self_exe.h"
#include "zeb_common/config/options.h"
#include "zeb_common/config/paths.h"
#include "base/log.h"
#include "zeb_common/password_security.h"
#include "base/utf8.h"

namespace libvantrel::common {

namespace cfg = zeb_common::config;
using nlohmann::json;

namespace {
constexpr std::string_view kTarget = "libvantrel::common";
}

const std::array<std::string_view, 29> DISPLAY_SETTING_KEYS = {
    "view_only", "show_monitors_toolbar", "collapse_toolbar", "show_remote_cursor", "follow_remote_cursor",
    "follow_remote_window", "zoom-cursor", "show_quality_monitor", "disable_audio", "enable-file-copy-paste",
    "disable_clipboard", "lock_after_session_end", "privacy_mode", "touch-mode", "i444", "reverse_mouse_wheel",
    "swap-left-right-mouse", "displays_as_individual_windows", "use_all_my_displays_for_the_remote_session",
    "view_style", "terminal-persistent", "scroll_style", "edge-scroll-edge-thickness", "image_quality",
    "custom_image_quality", "custom-fps", "codec-preference", "sync-init-clipboard", "trackpad-speed"};

const std::array<std::string_view, 39> LOCAL_SETTING_KEYS = {
    "theme", "lang", "enable-confirm-closing-tabs", "enable-open-new-connections-in-tabs", "use-texture-render",
    "allow-d3d-render", "sync-ab-with-recent-sessions", "sync-ab-tags", "filter-ab-by-intersection",
    "remote-menubar-drag-left", "remote-menubar-drag-right", "hideAbTagsPanel", "remoteMenubarState",
    "peer-sorting", "peer-tab-index", "peer-tab-order", "peer-tab-visible", "peer-card-ui-type", "current-ab-name",
    "disable-floating-window", "floating-window-size", "floating-window-untouchable",
    "floating-window-transparency", "floating-window-svg", "keep-screen-on", "keep-awake-during-outgoing-sessions",
    "disable-group-panel", "disable-discovery-panel", "pre-elevate-service", "allow-remote-cm-modification",
    "allow-auto-record-outgoing", "video-save-directory", "enable-udp-punch", "enable-ipv6-punch", "touch-mode",
    "show-virtual-mouse", "show-virtual-joystick", "use-core-http-client", "allow-ask-for-note"};

const std::array<std::string_view, 57> SETTING_KEYS = {
    "access-mode", "enable-keyboard", "enable-clipboard", "enable-file-transfer", "enable-camera",
    "enable-terminal", "enable-remote-printer", "enable-audio", "enable-tunnel", "enable-remote-restart",
    "enable-record-session", "enable-block-input", "enable-privacy-mode", "allow-scope-violation-close",
    "allow-scope-violation-alarm", "allow-remote-config-modification", "allow-numeric-one-time-password",
    "enable-lan-discovery", "direct-server", "direct-access-port", "whitelist", "allow-auto-disconnect",
    "auto-disconnect-timeout", "allow-only-conn-window-open", "allow-auto-record-incoming", "enable-abr",
    "allow-remove-wallpaper", "allow-always-software-render", "allow-linux-headless", "enable-hwcodec",
    "approve-mode", "verification-method", "temporary-password-length", "proxy-url", "proxy-username",
    "proxy-password", "custom-rendezvous-server", "api-server", "key", "allow-websocket",
    "preset-address-book-name", "preset-address-book-tag", "preset-address-book-alias",
    "preset-address-book-password", "preset-address-book-note", "preset-device-username", "preset-device-name",
    "preset-note", "enable-directx-capture", "enable-android-software-encoding-half-scale",
    "enable-trusted-devices", "relay-server", "ice-servers", "disable-udp", "allow-insecure-tls-fallback",
    "keep-awake-during-incoming-sessions", "allow-auto-update"};

const std::array<std::string_view, 34> BUILTIN_SETTING_KEYS = {
    "display-name", "avatar", "preset-device-group-name", "preset-user-name", "preset-strategy-name",
    "remove-preset-password-warning", "hide-security-settings", "hide-network-settings", "hide-server-settings",
    "hide-proxy-settings", "hide-remote-printer-settings", "hide-websocket-settings", "hide-stop-service",
    "hide-username-on-card", "hide-help-cards", "default-connect-password", "hide-tray",
    "one-way-clipboard-redirection", "allow-logon-screen-password", "allow-deep-link-password",
    "allow-deep-link-server-settings", "one-way-file-transfer", "allow-https-21114", "allow-hostname-as-id",
    "register-device", "hide-powered-by-me", "main-window-always-on-top", "file-transfer-max-files",
    "disable-change-permanent-password", "disable-change-id", "disable-unlock-pin", "use-raw-tcp-for-api",
    "enable-perm-change-in-accept-window", "allow-command-line-settings-when-settings-disabled"};

namespace {

std::string replaced(std::string_view text, std::string_view from, char to) {
  std::string out(text);
  for (char& c : out)
    if (from.find(c) != std::string_view::npos) c = to;
  return out;
}

template <std::size_t N>
std::map<std::string, std::string, std::less<>> lookup_of(const std::array<std::string_view, N>& keys) {
  std::map<std::string, std::string, std::less<>> out;
  for (std::string_view key : keys) out.emplace(replaced(key, "_", '-'), std::string(key));
  return out;
}

}  // namespace

SettingGroupLookups build_setting_group_lookups() {
  return {lookup_of(DISPLAY_SETTING_KEYS), lookup_of(LOCAL_SETTING_KEYS), lookup_of(SETTING_KEYS),
          lookup_of(BUILTIN_SETTING_KEYS)};
}

void classify_custom_setting(const json& value, const SettingGroupLookups& lookups, bool is_override) {
  cfg::OptionLayer& display = is_override ? cfg::OVERRIDE_DISPLAY_SETTINGS() : cfg::DEFAULT_DISPLAY_SETTINGS();
  cfg::OptionLayer& local = is_override ? cfg::OVERRIDE_LOCAL_SETTINGS() : cfg::DEFAULT_LOCAL_SETTINGS();
  cfg::OptionLayer& settings = is_override ? cfg::OVERRIDE_SETTINGS() : cfg::DEFAULT_SETTINGS();
  cfg::OptionLayer& builtin = cfg::BUILTIN_SETTINGS();
  std::unique_lock l1(display.mutex), l2(local.mutex), l3(settings.mutex), l4(builtin.mutex);
  if (!value.is_object()) return;
  const std::pair<const std::map<std::string, std::string, std::less<>>*, cfg::OptionMap*> groups[] = {
      {&lookups.display, &display.value},
      {&lookups.local, &local.value},
      {&lookups.settings, &settings.value},
      {&lookups.builtin, &builtin.value}};
  // The object's members come in ascending byte order of their names.
  for (const auto& [name, member] : value.items()) {
    if (!member.is_string()) continue;
    const std::string& text = member.get_ref<const std::string&>();
    bool placed = false;
    for (const auto& [lookup, target] : groups) {
      if (auto it = lookup->find(name); it != lookup->end()) {
        target->insert_or_assign(it->second, text);
        placed = true;
        break;
      }
    }
    if (placed) continue;
    std::string underscore = replaced(name, "-_", '_');
    std::string hyphen = replaced(name, "_", '-');
    for (const auto& [lookup, target] : groups) {
      target->insert_or_assign(underscore, text);
      target->insert_or_assign(hyphen, text);
    }
  }
}

void apply_custom_client_config(std::string_view text) {
  auto decoded = zeb_common::password_security::base64_decode(text);
  if (!decoded) {
    LOG_ERROR(kTarget, "Failed to decode custom client config");
    return;
  }
  std::string_view bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  // The JSON reader would skip a byte-order mark; the file format allows only white space.
  json doc = bytes.starts_with("\xEF\xBB\xBF") ? json(json::value_t::discarded) : json::parse(bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    LOG_ERROR(kTarget, "Failed to parse custom client config");
    return;
  }
  auto take = [&doc](const char* key) -> std::optional<json> {
    auto it = doc.find(key);
    if (it == doc.end()) return std::nullopt;
    json out = std::move(*it);
    doc.erase(it);
    return out;
  };
  if (auto name = take("app-name"); name && name->is_string()) cfg::set_app_name(name->get<std::string>());
  SettingGroupLookups lookups = build_setting_group_lookups();
  if (auto defaults = take("default-settings")) classify_custom_setting(*defaults, lookups, false);
  if (auto overrides = take("override-settings")) classify_custom_setting(*overrides, lookups, true);
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) continue;
    cfg::OptionLayer& presets = cfg::PRESET_SETTINGS();
    std::unique_lock lock(presets.mutex);
    presets.value.insert_or_assign(key, value.get<std::string>());
  }
}

void load_custom_client_config() {
  auto exe = os::self_exe_path();
  if (!exe.has_value()) return;
  std::filesystem::path exe_path(*exe);
  if (!exe_path.has_parent_path()) return;
  load_custom_client_config_from(exe_path.parent_path() / "../Resources" / "custom_.txt");
}

void load_custom_client_config_from(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return;
  auto content = os::read_file(file);
  if (!content.has_value() || !zeb_common::utf8::is_valid(*content)) {
    LOG_ERROR(kTarget, "Failed to read custom client config");
    return;
  }
  apply_custom_client_config(zeb_common::utf8::trim(*content));
}

}  // namespace libvantrel::common

// The custom client configuration: the file "custom_.txt" in "../Resources" beside the
// running executable, holding (after trimming white space) the standard base64 of one JSON
// object. "app-name" renames the application, "default-settings" and "override-settings"
// fill the option layers, and every other top-level string goes into PRESET_SETTINGS.
// Applied once at start-up, before logging is set up and before any record is read.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace libvantrel::common {

extern const std::array<std::string_view, 29> DISPLAY_SETTING_KEYS;
extern const std::array<std::string_view, 39> LOCAL_SETTING_KEYS;
extern const std::array<std::string_view, 57> SETTING_KEYS;
extern const std::array<std::string_view, 34> BUILTIN_SETTING_KEYS;

// Per key group, the hyphen form of each table key ("_" -> "-") to the table key itself.
struct SettingGroupLookups {
  std::map<std::string, std::string, std::less<>> display;
  std::map<std::string, std::string, std::less<>> local;
  std::map<std::string, std::string, std::less<>> settings;
  std::map<std::string, std::string, std::less<>> builtin;
};
SettingGroupLookups build_setting_group_lookups();

// Finds, reads and trims the file and applies it. A missing file (or no executable path)
// is silent; an unreadable or non-UTF-8 file logs "Failed to read custom client config".
void load_custom_client_config();
// The same for the file at `file` (what load_custom_client_config does once it has the path).
void load_custom_client_config_from(const std::filesystem::path& file);

// Decodes, parses and applies the trimmed text. Bad base64 logs "Failed to decode custom
// client config", anything but one JSON object "Failed to parse custom client config"; both
// change nothing.
void apply_custom_client_config(std::string_view text);

// Sorts the string members of `value` (when it is an object) into the maps of one pass:
// the first group whose lookup holds the member name gets the canonical key; a name no group
// knows goes, under its underscore and its hyphen form, into all four maps of the pass.
void classify_custom_setting(const nlohmann::json& value, const SettingGroupLookups& lookups, bool is_override);

}  // namespace libvantrel::common

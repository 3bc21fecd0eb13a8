// Where the per-user files live: the application name and organisation id, the settings
// folder and files, the log folder, the IPC socket folder and path; and the two readers of
// system names. Every path is computed afresh from the current names; nothing is cached.
//
// The generic load and store of a settings file (load_config_file, store_config_file and
// ConfigFileError) are in config_file.h, kept apart because they pull in the TOML reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zeb_common/config/types.h"
#include "base/error.h"

namespace zeb_common::config {

inline constexpr std::string_view DEFAULT_APP_NAME = "Vantrel";
inline constexpr std::string_view DEFAULT_ORG = "com.morvent";

// A copy of APP_NAME, the process-wide application name ("Vantrel" until replaced), taken
// under its read lock.
std::string app_name();
// Replaces APP_NAME under its write lock. Only the custom client configuration calls this,
// at start-up, before the first path is computed (and tests).
void set_app_name(std::string name);
// A copy of ORG, the organisation id ("com.morvent"); it never changes.
std::string org();

// The home folder: $HOME when set and not empty, else the home directory of the real user
// in the user database when that is not empty; none otherwise.
std::optional<std::filesystem::path> home_dir();

// Path of file `name` in the settings folder
//   <home>/Library/Preferences/<ORG>.<APP_NAME>   (spaces in both names become "-")
// An absolute `name` replaces the folder. The empty path when there is no home folder.
std::filesystem::path config_path(std::string_view name);

// Path of the settings file for `suffix`: config_path(APP_NAME + suffix) with ".toml"
// appended to its last component ("Vantrel2.toml" for "2"). The empty path when there is no
// home folder. With an empty APP_NAME and suffix this is the folder's own name plus ".toml".
std::filesystem::path config_file_path(std::string_view suffix);

// The log folder: <home>/Library/Logs/<APP_NAME>; without a home folder the empty path.
std::filesystem::path log_path();

// True for the postfixes whose socket lives in the shared service folder: exactly
// "_service", or any postfix beginning with "_uinput_".
bool is_protected_ipc_postfix(std::string_view postfix);

// The IPC socket folder for user `uid` and `postfix`: "/tmp/<APP_NAME>-service" for a
// protected postfix, else "/tmp/<APP_NAME>-<uid>".
std::string ipc_dir(std::uint32_t uid, std::string_view postfix);

// The IPC socket path for the effective user: ipc_dir(euid, postfix) + "/ipc" + postfix
// (no "/" added when the folder already ends in one). The empty text when the joined path
// is not valid UTF-8. The pid file of a listening socket is this path plus ".pid".
std::string ipc_path(std::string_view postfix);

// Equal entry counts and every key of `a` in `b` with a byte-equal value.
bool option_maps_equal(const OptionMap& a, const OptionMap& b);

}  // namespace zeb_common::config

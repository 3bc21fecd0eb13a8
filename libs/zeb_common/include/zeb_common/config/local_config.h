// The per-user interface record LocalConfig and its process-wide instance LOCAL_CONFIG, kept
// in the settings file with the suffix "_local". Only `options` is used here (the stored layer
// between OVERRIDE_LOCAL_SETTINGS and DEFAULT_LOCAL_SETTINGS); the other fields are read and
// written back unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zeb_common/config/types.h"
#include "base/error.h"

namespace zeb_common::config {

struct LocalConfig {
  std::string remote_id;
  std::string kb_layout_type;
  std::array<std::int32_t, 4> size{};
  std::vector<std::string> fav;
  OptionMap options;
  OptionMap ui_flutter;

  friend bool operator==(const LocalConfig&, const LocalConfig&) = default;

  // The record in the "_local" file, each field read leniently (a value of the wrong kind
  // gives that field its default); the default record when the file is missing (silently)
  // or cannot be read, is not TOML or has a key twice (logged once).
  static LocalConfig load();
  // Writes the whole file; a failure is logged, not returned.
  static void store(const LocalConfig& record);

  // The effective per-user value: OVERRIDE_LOCAL_SETTINGS (even empty), else the stored
  // `options`, else DEFAULT_LOCAL_SETTINGS, else the empty text.
  static std::string get_option(std::string_view key);
  // Removes the key when the override layer forces it or the default layer holds exactly
  // this value; "lang" = "default" stores "lang" as the empty text (always writing); another
  // empty value removes the key; else stores the value. Writes the file only on a change,
  // apart from the "lang" rule.
  static void set_option(std::string key, std::string value);
};

// The process-wide record, loaded once on first use (concurrent first users wait for it).
// Readers hold `mutex` shared; writers hold it exclusively and store while holding it.
// Lock order: LOCAL_CONFIG before the option layers.
Shared<LocalConfig>& LOCAL_CONFIG();

// The TOML file text of a record, and a record from such a text by the lenient rules (errors
// are those of the whole file: bad UTF-8, a TOML syntax error, a key twice).
std::string local_config_to_toml(const LocalConfig& record);
Result<LocalConfig> local_config_from_toml_text(std::string_view text);

namespace detail {
// Test hook: forgets LOCAL_CONFIG, so the next use loads the file again.
void reset_local_config_for_test();
}  // namespace detail

}  // namespace zeb_common::config

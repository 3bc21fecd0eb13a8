// Option layers. An option's effective value is the override layer's when it holds the key
// (even empty), else the stored layer's (the `options` of CONFIG2, or of the per-user
// record), else the default layer's, else nothing / the empty text. Values are opaque; a
// boolean option counts as on only when its value is exactly "Y".
//
// The eight maps are filled once by the custom client configuration at start-up, before any
// other thread exists; afterwards they are only read.
//
// The settings record's option operations are static members of Config (config.h) and are
// implemented in options.cpp:
//   Config::get_option(key)      effective value through OVERRIDE_SETTINGS, CONFIG2, DEFAULT_SETTINGS
//   Config::set_option(key, v)   stores only what should_store_option allows; an empty value
//                                removes the key; writes the file only on a real change
//   Config::get_options()        every key of the three layers with its effective value
//   Config::set_options(map)     replaces the stored layer with the entries worth storing
//                                (empty values kept); writes only on a change
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zeb_common/config/types.h"

namespace zeb_common::config {

using OptionLayer = Shared<OptionMap>;

OptionLayer& OVERRIDE_SETTINGS();
OptionLayer& DEFAULT_SETTINGS();
OptionLayer& OVERRIDE_LOCAL_SETTINGS();
OptionLayer& DEFAULT_LOCAL_SETTINGS();
OptionLayer& OVERRIDE_DISPLAY_SETTINGS();
OptionLayer& DEFAULT_DISPLAY_SETTINGS();
OptionLayer& BUILTIN_SETTINGS();
OptionLayer& PRESET_SETTINGS();

// The value of `key` from the first of override, stored, defaults that holds it. Takes the
// override lock, then the default lock; `stored` is read under the caller's record lock.
std::optional<std::string> lookup_option(const OptionLayer& overrides, const OptionMap& stored,
                                         const OptionLayer& defaults, std::string_view key);

// False when `key` is forced by `overrides` (any value) or `defaults` holds it with exactly
// `value`; true otherwise. Never holds both locks at once.
bool should_store_option(const OptionLayer& overrides, std::string_view key, const OptionLayer& defaults,
                         std::string_view value);

// True when DEFAULT_SETTINGS holds `key` with exactly `value`.
bool default_setting_equals(std::string_view key, std::string_view value);

// A copy of `key` from one layer (empty when absent), under its read lock.
std::string layer_value(const OptionLayer& layer, std::string_view key);

// A boolean option reads as on only when it is exactly "Y".
inline bool option_is_on(std::string_view value) { return value == "Y"; }

namespace detail {
// Test hook: empties the eight maps.
void reset_option_layers_for_test();
}  // namespace detail

}  // namespace zeb_common::config

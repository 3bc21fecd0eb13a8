// Field readers and writers shared by the settings records' TOML forms. The readers are
// lenient: a missing node or a value of another kind gives the field's default.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <string>

#include "zeb_common/config/toml_writer.h"
#include "zeb_common/config/types.h"

namespace zeb_common::config {

// The string, else the empty text.
std::string toml_text_field(const toml::node* node);

// An integer within 32 bits signed, else nothing.
std::optional<std::int32_t> toml_int32_field(const toml::node* node);

// A table whose values are all strings, else the empty map (one other value is enough).
OptionMap toml_string_map_field(const toml::node* node);

// A table of one string entry per map entry, in the map's order.
TomlValue toml_string_map(const OptionMap& map);

}  // namespace zeb_common::config

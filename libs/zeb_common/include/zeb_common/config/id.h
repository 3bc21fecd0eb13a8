// Device id generation: a number from the first hardware address, or the host
// name when the built-in switch "allow-hostname-as-id" is exactly "Y".
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "os/net_if.h"
#include "base/error.h"

namespace zeb_common::config {

// A new device id. With "allow-hostname-as-id" = "Y" in BUILTIN_SETTINGS: the
// host name with every " " replaced by "-" (possibly empty); when the host
// name cannot be read a warning is logged and the number form is used.
// Otherwise auto_id_from_mac(). Nothing when no id can be made.
std::optional<std::string> generate_id();

// The decimal text of the low 29 bits of the last four bytes of the first
// hardware address: ((m2 & 0x1F) << 24) | (m3 << 16) | (m4 << 8) | m5, logged at
// info level as "Generated id {}". Nothing without a usable address.
std::optional<std::string> auto_id_from_mac();

// The first non-zero 6-byte link-level address in the system's interface order
// (os::first_hardware_address), nothing when there is none, or the error of
// reading the interface list.
Result<std::optional<os::HardwareAddress>> first_mac_address();

namespace detail {
// Test hook: replaces os::host_name_utf8 for generate_id (an empty function
// restores it). The interface list is scripted with os::set_link_level_source.
void set_host_name_reader_for_test(std::function<Result<std::string>()> reader);
}  // namespace detail

}  // namespace zeb_common::config

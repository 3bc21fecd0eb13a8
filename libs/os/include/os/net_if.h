// Hardware addresses of the network interfaces.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace os {

// One link-level (AF_PACKET) entry of the interface-address list.
struct LinkLevelEntry {
  std::string interface_name;
  std::vector<std::uint8_t> hardware_address;  // sll_addr cut to sll_halen
};

using HardwareAddress = std::array<std::uint8_t, 6>;

// The link-level entries of getifaddrs in the system's order; other families
// are left out. A failing getifaddrs is returned as its OS error. The list is
// always released.
zeb_common::Result<std::vector<LinkLevelEntry>> link_level_entries();

// The first entry whose hardware address is exactly 6 bytes and not all zero;
// nothing when no entry qualifies.
std::optional<HardwareAddress> first_hardware_address(std::span<const LinkLevelEntry> entries);

// first_hardware_address over the current source of entries (link_level_entries
// unless replaced); an error of the source is passed on.
zeb_common::Result<std::optional<HardwareAddress>> first_hardware_address();

using LinkLevelSource = std::function<zeb_common::Result<std::vector<LinkLevelEntry>>()>;
// Replaces the source used by first_hardware_address() for the whole process,
// so tests can script the interface list; an empty function restores the
// system list. Not meant to be called while other threads read addresses.
void set_link_level_source(LinkLevelSource source);

}  // namespace os

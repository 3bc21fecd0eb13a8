#include "os/net_if.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

namespace os {

namespace {
std::mutex g_source_mutex;
LinkLevelSource& source_slot() {
  static LinkLevelSource source;
  return source;
}
}  // namespace

zeb_common::Result<std::vector<LinkLevelEntry>> link_level_entries() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return zeb_common::fail_errno(errno);
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> guard(list, &::freeifaddrs);
  std::vector<LinkLevelEntry> out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    const std::size_t len = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
    out.push_back(LinkLevelEntry{it->ifa_name != nullptr ? it->ifa_name : "",
                                 std::vector<std::uint8_t>(ll->sll_addr, ll->sll_addr + len)});
  }
  return out;
}

std::optional<HardwareAddress> first_hardware_address(std::span<const LinkLevelEntry> entries) {
  for (const auto& e : entries) {
    if (e.hardware_address.size() != 6) continue;
    if (std::all_of(e.hardware_address.begin(), e.hardware_address.end(),
                    [](std::uint8_t b) { return b == 0; }))
      continue;
    HardwareAddress mac{};
    std::copy(e.hardware_address.begin(), e.hardware_address.end(), mac.begin());
    return mac;
  }
  return std::nullopt;
}

zeb_common::Result<std::optional<HardwareAddress>> first_hardware_address() {
  LinkLevelSource source;
  {
    std::lock_guard lock(g_source_mutex);
    source = source_slot();
  }
  auto entries = source ? source() : link_level_entries();
  if (!entries.has_value()) return zeb_common::fail(std::move(entries.error()));
  return first_hardware_address(std::span<const LinkLevelEntry>(*entries));
}

void set_link_level_source(LinkLevelSource source) {
  std::lock_guard lock(g_source_mutex);
  source_slot() = std::move(source);
}

}  // namespace os

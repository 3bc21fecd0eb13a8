#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "os/net_if.h"

namespace {

TEST(NetIfTest, FirstHardwareAddressSkipsZeroAndOddLengths) {
  const std::vector<os::LinkLevelEntry> entries = {
      {"lo", {0, 0, 0, 0, 0, 0}},
      {"tun0", {}},
      {"ib0", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"eth0", {0x02, 0x42, 0xAC, 0x11, 0x00, 0x02}},
      {"eth1", {0x02, 0x42, 0xAC, 0x11, 0x00, 0x03}},
  };
  EXPECT_EQ(os::first_hardware_address(entries), (os::HardwareAddress{0x02, 0x42, 0xAC, 0x11, 0x00, 0x02}));
  EXPECT_EQ(os::first_hardware_address(std::span(entries).first(3)), std::nullopt);
}

// Cross-checks getifaddrs against the addresses sysfs reports.
TEST(NetIfTest, SystemListMatchesSysfsAddresses) {
  auto entries = os::link_level_entries();
  ASSERT_TRUE(entries.has_value()) << entries.error();
  for (const auto& e : *entries) {
    std::ifstream in("/sys/class/net/" + e.interface_name + "/address");
    std::string text;
    if (!std::getline(in, text)) continue;
    std::string ours;
    for (std::size_t i = 0; i < e.hardware_address.size(); ++i)
      ours += fmt::format("{}{:02x}", i == 0 ? "" : ":", e.hardware_address[i]);
    EXPECT_EQ(ours, text) << e.interface_name;
  }
}

TEST(NetIfTest, ScriptedSourceReplacesSystemList) {
  os::set_link_level_source(
      [] { return zeb_common::Result<std::vector<os::LinkLevelEntry>>(std::vector<os::LinkLevelEntry>{}); });
  auto none = os::first_hardware_address();
  os::set_link_level_source({});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
}

}  // namespace

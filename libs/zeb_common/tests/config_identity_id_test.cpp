#include <gtest/gtest.h>

#include "config_identity_fixture.h"
#include "base/log.h"

namespace {

using namespace identity_test;
using zeb_common::config::BUILTIN_SETTINGS;
using zeb_common::config::generate_id;
using zeb_common::log::CaptureSink;
using zeb_common::log::Level;

class DeviceIdTest : public IdentityFixture {};

struct MacCase {
  const char* name;
  std::vector<std::vector<std::uint8_t>> entries;
  std::optional<std::string> id;
};

TEST_F(DeviceIdTest, NumberFormFromFirstUsableHardwareAddress) {
  const MacCase cases[] = {
      {"sample address", {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}, "36914261"},
      {"all ones", {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, "536870911"},
      {"high bits of third byte dropped", {{0xAB, 0xCD, 0x20, 0x00, 0x00, 0x00}}, "0"},
      {"all-zero entry skipped", {{0, 0, 0, 0, 0, 0}, {0x00, 0x00, 0x01, 0x00, 0x00, 0x02}}, "16777218"},
      {"short and long addresses skipped", {{1, 2, 3, 4}, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 9}}, "9"},
      {"no usable entry", {{0, 0, 0, 0, 0, 0}, {}}, std::nullopt},
      {"no entries", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    os::set_link_level_source(macs(c.entries));
    CaptureSink sink;
    EXPECT_EQ(generate_id(), c.id);
    if (c.id.has_value()) {
      EXPECT_EQ(sink.messages(Level::Info), std::vector<std::string>{"Generated id " + *c.id});
    } else {
      EXPECT_TRUE(sink.messages().empty());
    }
  }
}

TEST_F(DeviceIdTest, InterfaceListFailureGivesNoId) {
  os::set_link_level_source([] {
    return zeb_common::Result<std::vector<os::LinkLevelEntry>>(zeb_common::fail_errno(ENOBUFS));
  });
  EXPECT_FALSE(zeb_common::config::first_mac_address().has_value());
  EXPECT_EQ(generate_id(), std::nullopt);
}

TEST_F(DeviceIdTest, HostNameFormOnlyWhenSwitchIsExactlyY) {
  zeb_common::config::detail::set_host_name_reader_for_test(
      [] { return zeb_common::Result<std::string>(std::string("my office mac")); });
  const std::pair<const char*, const char*> cases[] = {
      {"Y", "my-office-mac"}, {"y", kDefaultMacId}, {"Yes", kDefaultMacId}, {"", kDefaultMacId}};
  for (const auto& [value, id] : cases) {
    SCOPED_TRACE(value);
    set_layer(BUILTIN_SETTINGS(), {{"allow-hostname-as-id", value}});
    EXPECT_EQ(generate_id(), std::optional<std::string>(id));
  }
}

TEST_F(DeviceIdTest, HostNameFailureFallsBackToNumberWithWarning) {
  zeb_common::config::detail::set_host_name_reader_for_test(
      [] { return zeb_common::Result<std::string>(zeb_common::fail("Hostname not valid UTF-8")); });
  set_layer(BUILTIN_SETTINGS(), {{"allow-hostname-as-id", "Y"}});
  CaptureSink sink;
  EXPECT_EQ(generate_id(), std::optional<std::string>(kDefaultMacId));
  EXPECT_EQ(sink.messages(Level::Warn),
            std::vector<std::string>{"Failed to get hostname, \"Hostname not valid UTF-8\", fallback to auto id"});
}

TEST_F(DeviceIdTest, EmptyHostNameIsAnId) {
  zeb_common::config::detail::set_host_name_reader_for_test(
      [] { return zeb_common::Result<std::string>(std::string()); });
  set_layer(BUILTIN_SETTINGS(), {{"allow-hostname-as-id", "Y"}});
  EXPECT_EQ(generate_id(), std::optional<std::string>(""));
}

}  // namespace

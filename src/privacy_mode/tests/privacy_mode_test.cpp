#include "privacy_mode/privacy_mode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "os/cg_display.h"
#include "os/event_tap.h"
#include "os/main_queue.h"
#include "os/system_log.h"
#include "platform/privacy_mode_native/privacy_mode_native.h"
#include "ui_interface/ui_interface.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/config/options.h"

namespace {

using namespace libvantrel::privacy_mode;
namespace cg = os::cg;
namespace native = libvantrel::platform::privacy_mode_native;
namespace cfg = zeb_common::config;
using libvantrel::ipc::PrivacyModeState;

void set_override(const std::string& key, std::optional<std::string> value) {
  auto& layer = cfg::OVERRIDE_SETTINGS();
  std::unique_lock lock(layer.mutex);
  if (value) {
    layer.value[key] = *value;
  } else {
    layer.value.erase(key);
  }
}

class PrivacyModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/privacy_mode_home_XXXXXX";
    home_ = ::mkdtemp(tmpl);
    ::setenv("HOME", home_.c_str(), 1);
    reset_settings();
    cg::sim::reset_displays();
    cg::sim::set_tap_creation_fails(false);
    cg::sim::add_display({1, "U1", 256});
    os::system_log::sim::clear();
  }
  void TearDown() override {
    detail::reset_current_privacy_mode_for_test();
    EXPECT_TRUE(native::MacSetPrivacyMode(false));
    os::dispatch::sim::drain_main_queue();
    reset_settings();
    std::filesystem::remove_all(home_);
  }
  static void reset_settings() {
    cfg::detail::reset_for_test();
    cfg::detail::reset_config2_for_test();
    cfg::detail::reset_option_layers_for_test();
    libvantrel::ui_interface::detail::reset_options_snapshot_for_test();
  }
  static bool on() { return native::detail::state_for_test().privacy_on; }
  static std::string error_of(const zeb_common::Result<void>& r) { return r ? "<ok>" : r.error().message(); }
  static std::string error_of(const zeb_common::Result<bool>& r) {
    return r ? (*r ? "<true>" : "<false>") : r.error().message();
  }

  std::filesystem::path home_;
};

TEST_F(PrivacyModeTest, OwnerRules) {
  MacPrivacyMode mode("privacy_mode_impl_macos");
  EXPECT_FALSE(mode.query_flag());
  EXPECT_TRUE(mode.prepare().has_value());
  EXPECT_EQ(mode.impl_name(), "privacy_mode_impl_macos");

  // No owner.
  EXPECT_EQ(error_of(mode.check_enable_allowed(5)), "<false>");
  EXPECT_EQ(error_of(mode.enable_for_conn(0)), "<true>");
  EXPECT_FALSE(on()) << "connection 0 switches nothing";
  EXPECT_EQ(error_of(mode.disable_for_conn(8, PrivacyModeState::OffSucceeded)), "<ok>");

  // Owner 7.
  EXPECT_EQ(error_of(mode.enable_for_conn(7)), "<true>");
  EXPECT_EQ(mode.owner_conn(), 7);
  EXPECT_TRUE(on());
  EXPECT_TRUE(cg::sim::is_black(1));
  EXPECT_EQ(error_of(mode.enable_for_conn(7)), "<true>");
  EXPECT_EQ(cg::sim::gamma_writes(1), 1u) << "asking again touches nothing while on";
  EXPECT_EQ(error_of(mode.enable_for_conn(8)), "Privacy occupied by another one.");
  EXPECT_EQ(error_of(mode.check_enable_allowed(8)), "Privacy occupied by another one.");
  EXPECT_EQ(error_of(mode.check_enable_allowed(7)), "<true>");
  EXPECT_EQ(error_of(mode.disable_for_conn(8, PrivacyModeState::OffByPeer)),
            "Failed to turn off privacy mode that belongs to someone else.");
  EXPECT_EQ(error_of(mode.check_disable_allowed(8)), "Failed to turn off privacy mode that belongs to someone else.");
  EXPECT_EQ(error_of(mode.check_disable_allowed(7)), "<ok>");
  EXPECT_EQ(error_of(mode.check_disable_allowed(0)), "<ok>");
  EXPECT_TRUE(on());
  EXPECT_EQ(mode.owner_conn(), 7);

  // Connection 0 and the owner both turn it off.
  EXPECT_EQ(error_of(mode.disable_for_conn(0, PrivacyModeState::OffUnknown)), "<ok>");
  EXPECT_EQ(mode.owner_conn(), 0);
  EXPECT_FALSE(on());
  EXPECT_FALSE(cg::sim::is_black(1));
  ASSERT_EQ(error_of(mode.enable_for_conn(7)), "<true>");
  EXPECT_EQ(error_of(mode.disable_for_conn(7, PrivacyModeState::OffSucceeded)), "<ok>");
  EXPECT_EQ(mode.owner_conn(), 0);
  EXPECT_FALSE(on());

  ASSERT_EQ(error_of(mode.enable_for_conn(4)), "<true>");
  mode.force_off();
  EXPECT_EQ(mode.owner_conn(), 0);
  EXPECT_FALSE(on());
}

TEST_F(PrivacyModeTest, FailedSwitchesKeepTheOwner) {
  MacPrivacyMode mode("privacy_mode_impl_macos");
  cg::sim::set_tap_creation_fails(true);
  EXPECT_EQ(error_of(mode.enable_for_conn(3)), "Failed to turn on privacy mode");
  EXPECT_EQ(mode.owner_conn(), 0);
  cg::sim::set_tap_creation_fails(false);

  ASSERT_EQ(error_of(mode.enable_for_conn(3)), "<true>");
  cg::sim::fail_gamma_writes(1, cg::kCGErrorFailure);
  EXPECT_EQ(error_of(mode.disable_for_conn(3, PrivacyModeState::OffSucceeded)), "Failed to turn off privacy mode");
  EXPECT_EQ(mode.owner_conn(), 3);
}

TEST_F(PrivacyModeTest, OwnerAskingAgainAfterADeferredShutdownTurnsItOnAgain) {
  MacPrivacyMode mode("privacy_mode_impl_macos");
  auto shut_down_behind_the_owner = [] {
    cg::sim::add_display({9, std::nullopt, 256});
    cg::sim::fire_reconfiguration(9, cg::kCGDisplayAddFlag);
    os::dispatch::sim::drain_main_queue();
    cg::sim::set_display_online(9, false);
  };
  ASSERT_EQ(error_of(mode.enable_for_conn(7)), "<true>");
  shut_down_behind_the_owner();
  ASSERT_FALSE(on());
  EXPECT_EQ(mode.owner_conn(), 7) << "the native side does not report back";
  EXPECT_EQ(error_of(mode.enable_for_conn(7)), "<true>");
  EXPECT_TRUE(on());
  EXPECT_TRUE(cg::sim::is_black(1));

  shut_down_behind_the_owner();
  cg::sim::set_tap_creation_fails(true);
  EXPECT_EQ(error_of(mode.enable_for_conn(7)), "Failed to turn on privacy mode");
  EXPECT_EQ(mode.owner_conn(), 0);
  EXPECT_EQ(error_of(mode.check_enable_allowed(8)), "<false>") << "the screen is free again";
}

TEST_F(PrivacyModeTest, DestroyingAnObjectTurnsTheModeOff) {
  auto mode = new_mac_privacy_mode("privacy_mode_impl_macos");
  ASSERT_EQ(error_of(mode->enable_for_conn(2)), "<true>");
  mode.reset();
  EXPECT_FALSE(on());
  EXPECT_FALSE(cg::sim::is_black(1));
}

TEST_F(PrivacyModeTest, CurrentObjectIsAlwaysTheMacosOne) {
  EXPECT_EQ(DEFAULT_PRIVACY_IMPL_KEY(), "privacy_mode_impl_macos");
  for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{""},
                                           std::optional<std::string>{"privacy_mode_impl_other"},
                                           std::optional<std::string>{"privacy_mode_impl_macos"}}) {
    detail::reset_current_privacy_mode_for_test();
    libvantrel::ui_interface::detail::reset_options_snapshot_for_test();
    set_override("privacy-mode-impl-key", value);
    auto& current = CURRENT_PRIVACY_MODE();
    std::lock_guard lock(current.mutex);
    ASSERT_NE(current.mode, nullptr) << value.value_or("<absent>");
    EXPECT_EQ(current.mode->impl_name(), "privacy_mode_impl_macos") << value.value_or("<absent>");
    EXPECT_EQ(current.mode->owner_conn(), 0);
  }
}

std::unique_ptr<PrivacyMode> test_creator(std::string_view key) { return new_mac_privacy_mode(key); }

TEST_F(PrivacyModeTest, SwitchingReplacesTheObjectOnlyForAnotherKnownKey) {
  auto& current = CURRENT_PRIVACY_MODE();
  PrivacyMode* original = nullptr;
  {
    std::lock_guard lock(current.mutex);
    original = current.mode.get();
    ASSERT_EQ(error_of(current.mode->enable_for_conn(6)), "<true>");
  }
  switch_privacy_mode_impl("privacy_mode_impl_macos");
  switch_privacy_mode_impl("privacy_mode_impl_unknown");
  {
    std::lock_guard lock(current.mutex);
    EXPECT_EQ(current.mode.get(), original);
    EXPECT_EQ(current.mode->owner_conn(), 6);
  }
  EXPECT_TRUE(on());

  // A second implementation: the switch releases the old object, which turns the mode off.
  {
    auto& registry = PRIVACY_MODE_CREATORS();
    std::lock_guard lock(registry.mutex);
    EXPECT_EQ(registry.creators.size(), 1u);
    registry.creators.emplace("privacy_mode_impl_test", test_creator);
  }
  switch_privacy_mode_impl("privacy_mode_impl_test");
  {
    auto& registry = PRIVACY_MODE_CREATORS();
    std::lock_guard lock(registry.mutex);
    registry.creators.erase("privacy_mode_impl_test");
  }
  EXPECT_FALSE(on());
  std::lock_guard lock(current.mutex);
  EXPECT_EQ(current.mode->impl_name(), "privacy_mode_impl_test");
  EXPECT_EQ(current.mode->owner_conn(), 0);
}

TEST_F(PrivacyModeTest, OptionSnapshotIsTakenOnceAndNeverRefreshed) {
  set_override("some-option", "first");
  cfg::Config::set_option("stored-option", "kept");
  EXPECT_EQ(libvantrel::ui_interface::ui_option_value("some-option"), "first");
  EXPECT_EQ(libvantrel::ui_interface::ui_option_value("stored-option"), "kept");
  EXPECT_EQ(libvantrel::ui_interface::ui_option_value("absent-option"), "");
  set_override("some-option", "second");
  set_override("late-option", "x");
  EXPECT_EQ(libvantrel::ui_interface::ui_option_value("some-option"), "first");
  EXPECT_EQ(libvantrel::ui_interface::ui_option_value("late-option"), "");
}

TEST_F(PrivacyModeTest, DisableCurrentTurnsItOffWhoeverOwnsIt) {
  {
    auto& current = CURRENT_PRIVACY_MODE();
    std::lock_guard lock(current.mutex);
    ASSERT_EQ(error_of(current.mode->enable_for_conn(9)), "<true>");
  }
  auto refused = disable_current_privacy(8, PrivacyModeState::OffByPeer);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(error_of(*refused), "Failed to turn off privacy mode that belongs to someone else.");
  EXPECT_TRUE(on());
  auto done = disable_current_privacy(0, PrivacyModeState::OffByPeer);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(error_of(*done), "<ok>");
  EXPECT_FALSE(on());

  // No object current: nothing to call.
  {
    auto& current = CURRENT_PRIVACY_MODE();
    std::lock_guard lock(current.mutex);
    current.mode.reset();
  }
  EXPECT_FALSE(disable_current_privacy(0, PrivacyModeState::OffByPeer).has_value());
}

}  // namespace

#include "platform/privacy_mode_native/privacy_mode_native.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "os/absolute_time.h"
#include "os/main_queue.h"
#include "os/system_log.h"
#include "tapvane/macos/macos_impl.h"

namespace {

using namespace libvantrel::platform::privacy_mode_native;
namespace cg = os::cg;
namespace queue = os::dispatch::sim;
using std::chrono::milliseconds;

constexpr cg::CGError kFailure = cg::kCGErrorFailure;

std::vector<std::string> log_lines() { return os::system_log::sim::lines(); }
std::size_t count_line(const std::string& line) {
  const auto lines = log_lines();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class NativePrivacy : public ::testing::Test {
 protected:
  void SetUp() override {
    cg::sim::reset();
    cg::sim::reset_displays();
    cg::sim::set_tap_creation_fails(false);
    os::system_log::sim::clear();
    ASSERT_EQ(queue::pending_delayed_items(), 0u);
    ASSERT_EQ(queue::pending_main_queue_items(), 0u);
  }
  void TearDown() override {
    cg::sim::reset_displays();
    cg::sim::set_tap_creation_fails(false);
    EXPECT_TRUE(MacSetPrivacyMode(false));
    queue::advance_clock(std::chrono::seconds(10));
    EXPECT_EQ(queue::pending_delayed_items(), 0u);
    EXPECT_TRUE(cg::sim::taps().empty());
    EXPECT_EQ(cg::sim::live_run_loop_sources(), 0u);
  }

  static void add(cg::CGDirectDisplayID id, std::optional<std::string> uuid, std::uint32_t capacity = 256) {
    cg::sim::add_display({id, std::move(uuid), capacity});
  }
  static bool calibrated(cg::CGDirectDisplayID id, std::uint32_t capacity = 256) {
    return cg::sim::gamma(id) == cg::sim::calibrated_gamma(capacity);
  }
  static void expect_off_and_clean() {
    const auto s = detail::state_for_test();
    EXPECT_FALSE(s.privacy_on);
    EXPECT_FALSE(s.tap_installed);
    EXPECT_TRUE(s.saved_uuids.empty());
    EXPECT_TRUE(cg::sim::taps().empty());
    EXPECT_EQ(cg::sim::reconfiguration_callbacks(), 0u);
  }
};

TEST_F(NativePrivacy, OnTwiceAndOffWhileOffTouchNothing) {
  add(1, "U1");
  add(2, "U2", 1024);
  EXPECT_TRUE(MacSetPrivacyMode(false));
  EXPECT_EQ(cg::sim::color_sync_restores(), 0u);

  ASSERT_TRUE(MacSetPrivacyMode(true));
  EXPECT_TRUE(cg::sim::is_black(1));
  EXPECT_TRUE(cg::sim::is_black(2));
  EXPECT_EQ(cg::sim::gamma(2).red.size(), 1024u);
  const auto taps = cg::sim::taps();
  ASSERT_EQ(taps.size(), 1u);
  EXPECT_EQ(taps[0].location, cg::kCGHIDEventTap);
  EXPECT_EQ(taps[0].placement, cg::kCGHeadInsertEventTap);
  EXPECT_EQ(taps[0].options, cg::kCGEventTapOptionDefault);
  EXPECT_EQ(taps[0].mask, 0x0E400CFEu);
  EXPECT_TRUE(taps[0].enabled);
  EXPECT_TRUE(taps[0].in_main_run_loop);
  EXPECT_EQ(cg::sim::reconfiguration_callbacks(), 1u);
  EXPECT_EQ(detail::state_for_test().saved_uuids, (std::vector<std::string>{"U1", "U2"}));
  EXPECT_TRUE(log_lines().empty());

  ASSERT_TRUE(MacSetPrivacyMode(true));
  EXPECT_EQ(cg::sim::gamma_writes(1), 1u);
  EXPECT_EQ(cg::sim::taps().size(), 1u);

  ASSERT_TRUE(MacSetPrivacyMode(false));
  EXPECT_TRUE(calibrated(1));
  EXPECT_TRUE(calibrated(2, 1024));
  EXPECT_EQ(cg::sim::gamma_writes(1), 2u);
  EXPECT_EQ(cg::sim::color_sync_restores(), 1u);
  expect_off_and_clean();

  ASSERT_TRUE(MacSetPrivacyMode(false));
  EXPECT_EQ(cg::sim::gamma_writes(1), 2u);
  EXPECT_EQ(cg::sim::color_sync_restores(), 1u);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(NativePrivacy, WithoutDisplaysOnlyTheTapAndTheCallback) {
  ASSERT_TRUE(MacSetPrivacyMode(true));
  EXPECT_TRUE(detail::state_for_test().privacy_on);
  EXPECT_EQ(cg::sim::taps().size(), 1u);
  EXPECT_EQ(cg::sim::reconfiguration_callbacks(), 1u);
  ASSERT_TRUE(MacSetPrivacyMode(false));
  expect_off_and_clean();
}

TEST_F(NativePrivacy, FailedBlackoutsUndoEverything) {
  struct Case {
    const char* why;
    std::size_t write_failures;  // of display 2
    std::vector<std::string> lines;
    std::size_t color_sync;
  };
  const Case cases[] = {
      {"the second blackout fails once",
       1,
       {"MacSetPrivacyMode: Failed to blackout display (ID: 2, UUID: U2, error: 1000)",
        "MacSetPrivacyMode: Failed to blackout all displays (1/2 succeeded)"},
       0},
      {"the second display refuses every write",
       SIZE_MAX,
       {"MacSetPrivacyMode: Failed to blackout display (ID: 2, UUID: U2, error: 1000)",
        "MacSetPrivacyMode: Failed to blackout all displays (1/2 succeeded)",
        "Failed to restore gamma for display (ID: 2, UUID: U2, error: 1000)",
        "Some displays failed to restore gamma during cleanup, using CGDisplayRestoreColorSyncSettings as fallback"},
       1},
  };
  for (const auto& c : cases) {
    cg::sim::reset_displays();
    os::system_log::sim::clear();
    add(1, "U1");
    add(2, "U2");
    cg::sim::fail_gamma_writes(2, kFailure, c.write_failures);
    EXPECT_FALSE(MacSetPrivacyMode(true)) << c.why;
    EXPECT_EQ(log_lines(), c.lines) << c.why;
    EXPECT_TRUE(calibrated(1)) << c.why;
    EXPECT_TRUE(calibrated(2)) << c.why;
    EXPECT_EQ(cg::sim::color_sync_restores(), c.color_sync) << c.why;
    expect_off_and_clean();
  }
}

TEST_F(NativePrivacy, DisplaysThatCannotBeBlackedOutFailTheSwitch) {
  struct Case {
    const char* why;
    std::function<void()> second_display;
    std::vector<std::string> lines;
    std::size_t color_sync;  // restores of the colour settings
  };
  // After a missing UUID the colour settings are restored, without a line, even though every
  // saved table was written back; otherwise only when one could not be.
  const Case cases[] = {
      {"no UUID", [] { add(2, std::nullopt); },
       {"MacSetPrivacyMode: Failed to get UUID for display 2, privacy mode requires all displays"},
       1},
      {"tables cannot be read",
       [] {
         add(2, "U2");
         cg::sim::fail_gamma_reads(2, kFailure);
       },
       {"MacSetPrivacyMode: Failed to get gamma table for display 2 (UUID: U2)",
        "MacSetPrivacyMode: Failed to blackout all displays (1/2 succeeded)"},
       0},
      {"no gamma capacity", [] { add(2, "U2", 0); },
       {"MacSetPrivacyMode: Display 2 (UUID: U2) has zero gamma table capacity, not supported",
        "MacSetPrivacyMode: Failed to blackout all displays (1/2 succeeded)"},
       0},
  };
  for (const auto& c : cases) {
    cg::sim::reset_displays();
    os::system_log::sim::clear();
    add(1, "U1");
    c.second_display();
    EXPECT_FALSE(MacSetPrivacyMode(true)) << c.why;
    EXPECT_EQ(log_lines(), c.lines) << c.why;
    EXPECT_TRUE(calibrated(1)) << c.why;
    EXPECT_EQ(cg::sim::gamma_writes(1), 2u) << c.why << ": blacked out, then restored";
    EXPECT_EQ(cg::sim::color_sync_restores(), c.color_sync) << c.why;
    expect_off_and_clean();
  }
  // A display without UUID first: nothing was blacked out, the colour settings are restored
  // all the same.
  cg::sim::reset_displays();
  os::system_log::sim::clear();
  add(1, std::nullopt);
  add(2, "U2");
  EXPECT_FALSE(MacSetPrivacyMode(true));
  EXPECT_EQ(cg::sim::gamma_writes(2), 0u);
  EXPECT_EQ(cg::sim::color_sync_restores(), 1u);
  expect_off_and_clean();

  // A missing UUID after a table that cannot be written back: the restore is made once and
  // the fallback line stays out.
  cg::sim::reset_displays();
  os::system_log::sim::clear();
  add(1, "U1");
  add(2, std::nullopt);
  cg::sim::fail_gamma_writes(1, kFailure);
  EXPECT_FALSE(MacSetPrivacyMode(true));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "MacSetPrivacyMode: Failed to blackout display (ID: 1, UUID: U1, error: 1000)",
                             "MacSetPrivacyMode: Failed to get UUID for display 2, privacy mode requires all displays",
                             "Failed to restore gamma for display (ID: 1, UUID: U1, error: 1000)",
                         }));
  EXPECT_EQ(cg::sim::color_sync_restores(), 1u);
  expect_off_and_clean();
}

TEST_F(NativePrivacy, NoTapNoSwitch) {
  add(1, "U1");
  cg::sim::set_tap_creation_fails(true);
  EXPECT_FALSE(MacSetPrivacyMode(true));
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{"MacSetPrivacyMode: Failed to create CGEventTap; input blocking not enabled."});
  EXPECT_EQ(cg::sim::gamma_writes(1), 0u);
  expect_off_and_clean();
}

TEST_F(NativePrivacy, TapDropsHardwareInputOnly) {
  ASSERT_TRUE(MacSetPrivacyMode(true));
  auto feed = [](cg::CGEventType type, std::int64_t state, std::int64_t user_data) {
    cg::sim::EventRecord r;
    r.type = type;
    r.fields[cg::kCGEventSourceStateID] = state;
    r.fields[cg::kCGEventSourceUserData] = user_data;
    auto event = cg::sim::make_event(r);
    const bool passed = cg::sim::feed_event(cg::kCGHIDEventTap, event) != nullptr;
    cg::CFRelease(event);
    return passed;
  };
  EXPECT_FALSE(feed(cg::kCGEventKeyDown, 1, 0)) << "a hardware key";
  EXPECT_FALSE(feed(cg::kCGEventLeftMouseDown, 1, 0)) << "a hardware click";
  EXPECT_FALSE(feed(cg::kCGEventScrollWheel, 1, 99)) << "another user-data value";
  EXPECT_TRUE(feed(cg::kCGEventKeyDown, 1, 100)) << "marked as injected";
  EXPECT_TRUE(feed(cg::kCGEventMouseMoved, 0, 0)) << "another source";
  EXPECT_TRUE(feed(cg::kCGEventFlagsChanged, 1, 0)) << "modifier changes are not in the mask";

  // The input library's posts pass; an unmarked hardware-state post does not.
  tapvane::macos::macos_impl::InputSimulator sim = tapvane::macos::macos_impl::new_input_simulator();
  auto hid = cg::CGEventSourceCreate(cg::kCGEventSourceStateHIDSystemState);
  tapvane::macos::macos_impl::post_input_event(0, false, cg::CGEventCreateKeyboardEvent(hid, 0x00, false), 0x00);
  auto plain = cg::CGEventCreateKeyboardEvent(hid, 0x01, false);
  cg::CGEventPost(cg::kCGHIDEventTap, plain);
  cg::CFRelease(plain);
  cg::CFRelease(hid);
  const auto posted = cg::sim::posted_events();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_TRUE(posted[0].delivered);
  EXPECT_FALSE(posted[1].delivered);

  // Disabled by the system: logged and enabled again at once.
  for (auto [type, line] : {std::pair{cg::kCGEventTapDisabledByTimeout, "EventTap was disabled by timeout, re-enabling"},
                            {cg::kCGEventTapDisabledByUserInput, "EventTap was disabled by user input, re-enabling"}}) {
    os::system_log::sim::clear();
    cg::sim::disable_taps(type);
    EXPECT_EQ(log_lines(), std::vector<std::string>{line});
    ASSERT_EQ(cg::sim::taps().size(), 1u);
    EXPECT_TRUE(cg::sim::taps()[0].enabled);
  }

  ASSERT_TRUE(MacSetPrivacyMode(false));
  EXPECT_TRUE(feed(cg::kCGEventKeyDown, 1, 0)) << "no tap once off";
}

TEST_F(NativePrivacy, MonitorRunsUntilFiveSecondsAfterTheLatestTrigger) {
  add(1, "U1");
  ASSERT_TRUE(MacSetPrivacyMode(true));
  const std::string ended = "Blackout monitoring period ended";
  cg::sim::fire_reconfiguration(1, cg::kCGDisplaySetModeFlag);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Display 1 mode changed during privacy mode, reapplying blackout",
                                                   "Starting blackout monitor: after display mode change"}));
  EXPECT_EQ(queue::pending_delayed_items(), 1u);
  queue::advance_clock(milliseconds(3000));
  cg::sim::fire_reconfiguration(1, cg::kCGDisplaySetModeFlag);
  EXPECT_EQ(queue::pending_delayed_items(), 1u) << "the running monitor lasts longer, no second chain";
  queue::advance_clock(milliseconds(4999));  // t = 7999
  EXPECT_EQ(count_line(ended), 0u);
  EXPECT_TRUE(detail::state_for_test().monitor_running);
  queue::advance_clock(milliseconds(1));  // t = 8000: the tick at the end of the window is the last
  EXPECT_EQ(count_line(ended), 1u);
  EXPECT_EQ(queue::pending_delayed_items(), 0u);
  queue::advance_clock(milliseconds(400));  // t = 8400
  EXPECT_EQ(count_line(ended), 1u);
  EXPECT_EQ(count_line("Starting blackout monitor: after display mode change"), 2u);
  EXPECT_EQ(queue::pending_delayed_items(), 0u);
  EXPECT_FALSE(detail::state_for_test().monitor_running);
  EXPECT_EQ(count_line("Gamma was restored by system, reapplying blackout"), 0u);
  // Begin-configuration notices and other flags change nothing.
  os::system_log::sim::clear();
  cg::sim::fire_reconfiguration(1, cg::kCGDisplayBeginConfigurationFlag | cg::kCGDisplayAddFlag);
  cg::sim::fire_reconfiguration(1, cg::kCGDisplayMovedFlag);
  EXPECT_TRUE(log_lines().empty());
  EXPECT_EQ(queue::pending_delayed_items(), 0u);
}

TEST_F(NativePrivacy, MonitorReblacksWhenASampleRisesAboveTheThreshold) {
  add(1, "U1");
  add(2, "U2", 4);
  ASSERT_TRUE(MacSetPrivacyMode(true));
  cg::sim::fire_reconfiguration(2, cg::kCGDisplayRemoveFlag);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Display 2 removed during privacy mode",
                                                   "Starting blackout monitor: after display removal"}));
  auto tables_at = [](float v) {
    cg::sim::Gamma g{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    g.blue[3] = v;
    return g;
  };
  cg::sim::set_gamma(2, tables_at(0.01f));
  queue::advance_clock(milliseconds(200));
  EXPECT_EQ(count_line("Gamma was restored by system, reapplying blackout"), 0u);
  EXPECT_FALSE(cg::sim::is_black(2));
  EXPECT_EQ(cg::sim::gamma_writes(1), 1u);

  cg::sim::set_gamma(2, tables_at(0.0101f));
  queue::advance_clock(milliseconds(200));
  EXPECT_EQ(count_line("Gamma was restored by system, reapplying blackout"), 1u);
  EXPECT_TRUE(cg::sim::is_black(2));
  EXPECT_EQ(cg::sim::gamma_writes(1), 2u) << "every online display is blacked out again";
}

TEST_F(NativePrivacy, AddedDisplayIsBlackedOutAndRestoredAtOff) {
  add(1, "U1");
  ASSERT_TRUE(MacSetPrivacyMode(true));
  add(3, "U3", 16);
  cg::sim::fire_reconfiguration(3, cg::kCGDisplayAddFlag);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Display 3 added during privacy mode, applying blackout",
                                                   "Starting blackout monitor: after new display added"}));
  EXPECT_TRUE(cg::sim::is_black(3));
  EXPECT_EQ(detail::state_for_test().saved_uuids, (std::vector<std::string>{"U1", "U3"}));

  // Restoring skips a display that went away.
  cg::sim::set_display_online(1, false);
  os::system_log::sim::clear();
  EXPECT_TRUE(MacSetPrivacyMode(false));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"Display with UUID U1 no longer online, skipping gamma restore"});
  EXPECT_TRUE(calibrated(3, 16));
}

TEST_F(NativePrivacy, FailingAddedDisplayShutsDownOnceLater) {
  struct Case {
    const char* why;
    std::function<void()> make;  // display 5
    std::vector<std::string> first_lines;
  };
  const Case cases[] = {
      {"no UUID", [] { add(5, std::nullopt); },
       {"Display 5 added during privacy mode, applying blackout",
        "Failed to get UUID for newly added display 5, exiting privacy mode",
        "Privacy mode shutdown requested: Failed to get UUID for newly added display"}},
      {"no gamma capacity", [] { add(5, "U5", 0); },
       {"Display 5 added during privacy mode, applying blackout",
        "DisplayReconfigurationCallback: Display 5 (UUID: U5) has zero gamma table capacity, exiting privacy mode",
        "Privacy mode shutdown requested: Newly added display has zero gamma table capacity"}},
      {"tables cannot be read",
       [] {
         add(5, "U5");
         cg::sim::fail_gamma_reads(5, kFailure);
       },
       {"Display 5 added during privacy mode, applying blackout",
        "DisplayReconfigurationCallback: Failed to get gamma table for display 5 (UUID: U5), exiting privacy mode",
        "Privacy mode shutdown requested: Failed to get gamma table for newly added display"}},
      {"blackout refused",
       [] {
         add(5, "U5");
         cg::sim::fail_gamma_writes(5, kFailure);
       },
       {"Display 5 added during privacy mode, applying blackout",
        "ApplyBlackoutToDisplay: Failed to set gamma for display 5 (error 1000)",
        "DisplayReconfigurationCallback: Failed to blackout display 5 (UUID: U5), exiting privacy mode",
        "Privacy mode shutdown requested: Failed to blackout newly added display"}},
  };
  for (const auto& c : cases) {
    cg::sim::reset_displays();
    add(1, "U1");
    ASSERT_TRUE(MacSetPrivacyMode(true)) << c.why;
    os::system_log::sim::clear();
    c.make();
    cg::sim::fire_reconfiguration(5, cg::kCGDisplayAddFlag);
    EXPECT_EQ(log_lines(), c.first_lines) << c.why;
    cg::sim::fire_reconfiguration(5, cg::kCGDisplayAddFlag);
    EXPECT_EQ(count_line(c.first_lines.back()), 1u) << c.why << ": a second request is ignored";
    EXPECT_TRUE(detail::state_for_test().shutdown_requested) << c.why;
    EXPECT_TRUE(cg::sim::is_black(1)) << c.why << ": nothing happens before the queue runs";
    EXPECT_EQ(queue::pending_main_queue_items(), 1u) << c.why;

    EXPECT_EQ(queue::drain_main_queue(), 1u) << c.why;
    EXPECT_EQ(count_line("Executing deferred privacy mode shutdown"), 1u) << c.why;
    EXPECT_TRUE(calibrated(1)) << c.why;
    EXPECT_FALSE(detail::state_for_test().shutdown_requested) << c.why;
    expect_off_and_clean();
    const std::size_t writes = cg::sim::gamma_writes(1);
    const std::size_t restores = cg::sim::color_sync_restores();
    EXPECT_TRUE(MacSetPrivacyMode(false)) << c.why;
    EXPECT_EQ(cg::sim::gamma_writes(1), writes) << c.why;
    EXPECT_EQ(cg::sim::color_sync_restores(), restores) << c.why;
  }
}

TEST_F(NativePrivacy, DeferredShutdownAfterOffOnlyClearsTheRequest) {
  add(1, "U1");
  ASSERT_TRUE(MacSetPrivacyMode(true));
  add(5, std::nullopt);
  cg::sim::fire_reconfiguration(5, cg::kCGDisplayAddFlag);
  ASSERT_TRUE(MacSetPrivacyMode(false));
  EXPECT_FALSE(detail::state_for_test().shutdown_requested);
  os::system_log::sim::clear();
  EXPECT_EQ(queue::drain_main_queue(), 1u);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(NativePrivacy, OffFailsWhenASavedTableCannotBeWrittenBack) {
  add(1, "U1");
  ASSERT_TRUE(MacSetPrivacyMode(true));
  cg::sim::fail_gamma_writes(1, kFailure);
  EXPECT_FALSE(MacSetPrivacyMode(false));
  EXPECT_EQ(log_lines(), std::vector<std::string>{"Failed to restore gamma for display (ID: 1, UUID: U1, error: 1000)"});
  EXPECT_TRUE(calibrated(1)) << "the colour settings are put back in any case";
  expect_off_and_clean();
}

TEST_F(NativePrivacy, CallsFromAnotherThreadRunOnTheMainQueue) {
  add(1, "U1");
  std::atomic<int> answer{-1};
  std::thread caller([&] { answer = MacSetPrivacyMode(true) ? 1 : 0; });
  while (queue::pending_main_queue_items() == 0) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_FALSE(cg::sim::is_black(1)) << "nothing runs before the main thread serves the queue";
  EXPECT_EQ(answer.load(), -1);
  EXPECT_EQ(queue::drain_main_queue(), 1u);
  caller.join();
  EXPECT_EQ(answer.load(), 1);
  EXPECT_TRUE(cg::sim::is_black(1));
  EXPECT_EQ(cg::sim::taps().size(), 1u);
}

}  // namespace

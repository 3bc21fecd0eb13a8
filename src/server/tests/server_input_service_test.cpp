#include "server/input_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.h"
#include "os/cg_event.h"
#include "os/keyboard_layout.h"
#include "os/main_queue.h"
#include "tapvane/macos/macos_impl.h"
#include "tapvane/simulate.h"

namespace {

using namespace libvantrel::server::input_service;
namespace cg = os::cg;
using zeb_common::log::CaptureSink;
using zeb_common::log::Level;

Instant g_now{};
Instant fake_now() { return g_now; }

class InputService : public ::testing::Test {
 protected:
  void SetUp() override {
    cg::sim::reset();
    os::tis::sim::reset();
    tapvane::macos::macos_impl::detail::reset_input_simulator_for_test();
    {
      auto& times = KEY_DOWN_TIMES();
      std::lock_guard lock(times.mutex);
      times.map.clear();
    }
    g_now = Instant{} + std::chrono::hours(1);
    detail::set_clock_for_test(fake_now);
  }
  void TearDown() override {
    os::dispatch::sim::drain_main_queue();
    detail::set_clock_for_test(nullptr);
    tapvane::simulate::detail::set_simulation_state_for_test(nullptr, std::nullopt);
  }

  static std::size_t held_count() {
    auto& times = KEY_DOWN_TIMES();
    std::lock_guard lock(times.mutex);
    return times.map.size();
  }
  static std::vector<std::uint16_t> posted_codes() {
    std::vector<std::uint16_t> codes;
    for (const auto& p : cg::sim::posted_events()) {
      EXPECT_EQ(p.event.type, cg::kCGEventKeyUp);
      codes.push_back(p.event.keycode);
    }
    return codes;
  }
};

TEST_F(InputService, AtExitEveryKeyIsReleasedOnTheMainQueue) {
  record_key_state(KeyRecord::control(1), true);       // Alt
  g_now += std::chrono::milliseconds(1);
  record_key_state(KeyRecord::control(10096), true);   // 'a'
  release_stuck_keys(true);
  EXPECT_EQ(held_count(), 0u) << "taken keys are forgotten at once";
  EXPECT_TRUE(cg::sim::posted_events().empty()) << "the releases wait for the main queue";
  EXPECT_EQ(os::dispatch::sim::pending_main_queue_items(), 2u);

  CaptureSink sink;
  EXPECT_EQ(os::dispatch::sim::drain_main_queue(), 2u);
  auto codes = posted_codes();
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{0x00, 0x3A}));
  for (const auto& p : cg::sim::posted_events()) {
    EXPECT_EQ(p.location, cg::kCGHIDEventTap);
    EXPECT_EQ(p.event.fields.at(cg::kCGEventSourceUserData), tapvane::macos::macos_impl::INJECTED_EVENT_MARKER);
    EXPECT_EQ(p.event.flags, 0u) << "the simulator's flags are 0";
  }
  auto lines = sink.messages(Level::Debug);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"Fixed Alt timeout", "Fixed Layout('a') timeout"}));
  for (const auto& e : sink.entries()) {
    if (e.level == Level::Debug) {
      EXPECT_EQ(e.target, "libvantrel::server::input_service");
    }
  }
}

TEST_F(InputService, OnlyKeysHeldForTheTimeoutAreReleased) {
  const Instant start = g_now;
  record_key_state(KeyRecord::control(2), true);  // Backspace, held longest
  g_now = start + std::chrono::milliseconds(1);
  record_key_state(KeyRecord::control(3), true);  // CapsLock
  g_now = start + std::chrono::milliseconds(5);
  record_key_state(KeyRecord::control(4), true);  // Control, pressed again below
  g_now = start + std::chrono::milliseconds(100);
  record_key_state(KeyRecord::control(4), true);

  g_now = start + std::chrono::milliseconds(360000);
  release_stuck_keys(false);
  os::dispatch::sim::drain_main_queue();
  EXPECT_EQ(posted_codes(), std::vector<std::uint16_t>{0x33});
  EXPECT_EQ(held_count(), 2u);

  // CapsLock now at 359,999 ms stays.
  g_now = start + std::chrono::milliseconds(1) + std::chrono::microseconds(359999999);
  release_stuck_keys(false);
  EXPECT_EQ(os::dispatch::sim::drain_main_queue(), 0u);
  g_now = start + std::chrono::milliseconds(360001);
  release_stuck_keys(false);
  os::dispatch::sim::drain_main_queue();
  EXPECT_EQ(posted_codes(), (std::vector<std::uint16_t>{0x33, 0x39}));

  // The second press of Control counts, not the first.
  g_now = start + std::chrono::milliseconds(360099);
  release_stuck_keys(false);
  EXPECT_EQ(os::dispatch::sim::drain_main_queue(), 0u);
  g_now = start + std::chrono::milliseconds(360100);
  release_stuck_keys(false);
  os::dispatch::sim::drain_main_queue();
  EXPECT_EQ(posted_codes(), (std::vector<std::uint16_t>{0x33, 0x39, 0x3B}));
  EXPECT_EQ(held_count(), 0u);

  // A press that lies after "now" counts as held for 0 ms.
  g_now = start + std::chrono::hours(2);
  record_key_state(KeyRecord::control(5), true);
  g_now = start;
  release_stuck_keys(false);
  EXPECT_EQ(held_count(), 1u);
}

TEST_F(InputService, EmptyTableQueuesAndLogsNothing) {
  CaptureSink sink;
  release_stuck_keys(true);
  release_stuck_keys(false);
  EXPECT_EQ(os::dispatch::sim::pending_main_queue_items(), 0u);
  EXPECT_TRUE(sink.messages().empty());
  record_key_state(KeyRecord::control(7), false);  // up without down: nothing happens
  EXPECT_EQ(held_count(), 0u);
}

TEST_F(InputService, ControlAndCharacterKeys) {
  struct Case {
    const char* why;
    std::uint64_t code;
    std::optional<std::uint16_t> posted;  // none: nothing posted and nothing logged
    const char* line;
  };
  const Case cases[] = {
      {"1 is Alt", 1, 0x3A, "Fixed Alt timeout"},
      {"45 is Alt too", 45, 0x3A, "Fixed Alt timeout"},
      {"75 is the last pair", 75, 0x3D, "Fixed RightAlt timeout"},
      {"64 is RWin", 64, 0x36, "Fixed RWin timeout"},
      {"a key without a code is posted as 0xFFFF", 46, 0xFFFF, "Fixed Pause timeout"},
      {"76 has no entry", 76, std::nullopt, nullptr},
      {"0 has no entry", 0, std::nullopt, nullptr},
      {"9998 has no entry", 9998, std::nullopt, nullptr},
      {"9999 is U+0000", 9999, 0xFFFF, "Fixed Layout('\\0') timeout"},
      {"9999 + 'a'", 10096, 0x00, "Fixed Layout('a') timeout"},
      {"9999 + a surrogate stands for U+0000", 9999 + 0xD800, 0xFFFF, "Fixed Layout('\\0') timeout"},
      {"9999 + beyond U+10FFFF", 9999 + 0x110000, 0xFFFF, "Fixed Layout('\\0') timeout"},
      {"the character is the low 32 bits", 9999 + 0x100000061ULL, 0x00, "Fixed Layout('a') timeout"},
  };
  for (const auto& c : cases) {
    cg::sim::reset();
    record_key_state(KeyRecord::control(c.code), true);
    CaptureSink sink;
    release_stuck_keys(true);
    EXPECT_EQ(held_count(), 0u) << c.why;
    os::dispatch::sim::drain_main_queue();
    if (c.posted) {
      EXPECT_EQ(posted_codes(), std::vector<std::uint16_t>{*c.posted}) << c.why;
      EXPECT_EQ(sink.messages(Level::Debug), std::vector<std::string>{c.line}) << c.why;
    } else {
      EXPECT_TRUE(cg::sim::posted_events().empty()) << c.why;
      EXPECT_TRUE(sink.messages().empty()) << c.why;
    }
  }
}

TEST_F(InputService, ControlKeyMapHasItsSeventyFivePairs) {
  const auto& map = CONTROL_KEY_MAP();
  EXPECT_EQ(map.size(), 75u);
  using tapvane::KeyName;
  const std::pair<std::uint64_t, KeyName> samples[] = {
      {9, KeyName::F1},       {10, KeyName::F10},      {13, KeyName::F2},        {20, KeyName::F9},
      {30, KeyName::Space},   {31, KeyName::Tab},      {32, KeyName::UpArrow},   {33, KeyName::Numpad0},
      {42, KeyName::Numpad9}, {43, KeyName::Cancel},   {44, KeyName::Clear},     {45, KeyName::Alt},
      {46, KeyName::Pause},   {54, KeyName::Select},   {59, KeyName::Help},      {61, KeyName::Separator},
      {62, KeyName::Scroll},  {63, KeyName::NumLock},  {65, KeyName::Apps},      {72, KeyName::NumpadEnter},
  };
  for (auto [number, name] : samples) EXPECT_EQ(map.at(number), tapvane::Key(name)) << number;
}

TEST_F(InputService, WithoutAnEventSourceTheLineIsStillWritten) {
  cg::sim::set_source_creation_fails(true);
  tapvane::macos::macos_impl::detail::reset_input_simulator_for_test();
  record_key_state(KeyRecord::control(27), true);
  CaptureSink sink;
  release_stuck_keys(true);
  os::dispatch::sim::drain_main_queue();
  EXPECT_TRUE(cg::sim::posted_events().empty());
  EXPECT_EQ(sink.messages(), std::vector<std::string>{"Fixed Return timeout"});
}

TEST_F(InputService, RawKeysGoToTheEventSynthesiser) {
  record_key_state(KeyRecord::raw(4, 0x38), true);
  CaptureSink sink;
  release_stuck_keys(true);
  os::dispatch::sim::drain_main_queue();
  EXPECT_TRUE(cg::sim::posted_events().empty()) << "the synthesiser's state is unset";

  tapvane::simulate::detail::set_simulation_state_for_test(cg::CGEventSourceCreate(0), cg::kCGSessionEventTap);
  record_key_state(KeyRecord::raw(4, 0x38), true);
  record_key_state(KeyRecord::raw(1, 0x39), true);  // another platform: refused
  release_stuck_keys(true);
  os::dispatch::sim::drain_main_queue();
  const auto posted = cg::sim::posted_events();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].location, cg::kCGSessionEventTap);
  EXPECT_EQ(posted[0].event.type, cg::kCGEventKeyUp);
  EXPECT_EQ(posted[0].event.keycode, 0x38);
  EXPECT_EQ(posted[0].event.fields.at(cg::kCGEventSourceUserData), 0) << "no marker on synthesised events";
  EXPECT_TRUE(sink.messages().empty()) << "raw releases log nothing";
}

TEST_F(InputService, KeyRecordsCompareKindAndPayload) {
  EXPECT_EQ(KeyRecord::raw(4, 7), KeyRecord::raw(4, 7));
  EXPECT_NE(KeyRecord::raw(4, 7), KeyRecord::raw(3, 7));
  EXPECT_NE(KeyRecord::raw(0, 7), KeyRecord::control(7));
  record_key_state(KeyRecord::raw(0, 7), true);
  record_key_state(KeyRecord::control(7), true);
  record_key_state(KeyRecord::raw(0, 7), true);
  EXPECT_EQ(held_count(), 2u);
}

}  // namespace

namespace {

TEST_F(InputService, KeysAreFixedAtExitOncePerProcess) {
  CaptureSink sink;
  record_key_state(KeyRecord::control(1), true);
  fix_key_down_timeout_at_exit();
  EXPECT_TRUE(KEYS_FIXED_AT_EXIT());
  EXPECT_EQ(held_count(), 0u) << "every key, whatever its age";
  os::dispatch::sim::drain_main_queue();
  EXPECT_EQ(posted_codes().size(), 1u);
  EXPECT_EQ(sink.messages(Level::Info), std::vector<std::string>{"fix_key_down_timeout_at_exit"});

  record_key_state(KeyRecord::control(3), true);
  fix_key_down_timeout_at_exit();
  EXPECT_EQ(held_count(), 1u) << "a second call releases nothing";
  EXPECT_EQ(sink.messages(Level::Info).size(), 1u);
}

}  // namespace

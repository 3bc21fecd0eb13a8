// The simulated desktop keeps the contracts its headers state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/cg_event.h"
#include "os/keyboard_layout.h"
#include "os/main_queue.h"

namespace {

namespace tis = os::tis;
namespace cg = os::cg;

std::u16string translate(const tis::UCKeyboardLayout* layout, std::uint16_t code, std::uint32_t& dead,
                         std::uint32_t options = 0, std::uint16_t action = tis::kUCKeyActionDisplay) {
  char16_t buf[4] = {};
  std::size_t n = 99;
  EXPECT_EQ(tis::UCKeyTranslate(layout, code, action, 0, 40, options, &dead, 4, &n, buf), tis::noErr);
  return std::u16string(buf, n);
}

TEST(DesktopSim, KeyTranslationCarriesDeadKeys) {
  const auto french = tis::sim::french_source().layout;
  std::uint32_t dead = 0;
  EXPECT_EQ(translate(french, 0x0C, dead), u"a");
  EXPECT_EQ(translate(french, 0x21, dead), u"");  // circumflex waits
  EXPECT_NE(dead, 0u);
  EXPECT_EQ(translate(french, 0x38, dead), u"");  // Shift types nothing and keeps the state
  EXPECT_EQ(translate(french, 0x0E, dead), u"\u00ea");
  EXPECT_EQ(dead, 0u);
  EXPECT_EQ(translate(french, 0x2A, dead), u"");
  EXPECT_EQ(translate(french, 0x2B, dead), u"`;");  // no composition: the accent, then the key
  EXPECT_EQ(translate(french, 0x21, dead, tis::kUCKeyTranslateNoDeadKeysMask), u"^");
  EXPECT_EQ(dead, 0u);
  EXPECT_EQ(translate(french, 0x0C, dead, 0, tis::kUCKeyActionUp), u"");
  EXPECT_EQ(translate(french, 200, dead), u"");

  std::size_t n = 7;
  EXPECT_EQ(tis::UCKeyTranslate(nullptr, 0, 3, 0, 40, 0, &dead, 4, &n, nullptr), tis::paramErr);
  EXPECT_EQ(n, 0u);
}

TEST(DesktopSim, KeyboardEventsCarryKeyFlagsAndModifiers) {
  cg::sim::reset();
  cg::sim::set_modifier_flags(cg::kCGEventSourceStateHIDSystemState, cg::kCGEventFlagMaskCommand);
  const std::size_t before = cg::sim::live_events();
  auto hid = cg::CGEventSourceCreate(cg::kCGEventSourceStateHIDSystemState);
  struct Case {
    cg::CGEventSourceRef source;
    std::uint16_t code;
    cg::CGEventFlags flags;
    std::int64_t state;
  };
  const Case cases[] = {
      {nullptr, 0x00, 0x100, 0},        {nullptr, 0x7B, 0xA00100, 0}, {nullptr, 0x72, 0xC00100, 0},
      {nullptr, 0x7A, 0x800100, 0},     {nullptr, 0x52, 0x200100, 0}, {hid, 0x00, 0x100100, 1},
  };
  for (const auto& c : cases) {
    auto e = cg::CGEventCreateKeyboardEvent(c.source, c.code, true);
    EXPECT_EQ(cg::CGEventGetFlags(e), c.flags) << std::hex << c.code;
    EXPECT_EQ(cg::CGEventGetIntegerValueField(e, cg::kCGEventSourceStateID), c.state);
    EXPECT_EQ(cg::CGEventGetIntegerValueField(e, cg::kCGKeyboardEventKeycode), c.code);
    EXPECT_EQ(cg::CGEventGetIntegerValueField(e, cg::kCGEventSourceUserData), 0);
    EXPECT_EQ(cg::CFRetain(e), e);
    cg::CFRelease(e);
    EXPECT_EQ(cg::sim::live_events(), before + 1);
    cg::CFRelease(e);
  }
  EXPECT_EQ(cg::sim::live_events(), before);
  cg::CFRelease(hid);
  cg::sim::reset();
}

std::vector<int> g_ran;

TEST(DesktopSim, MainQueueRunsOnlyWhenDrainedInOrder) {
  auto q = os::dispatch::dispatch_get_main_queue();
  EXPECT_EQ(q, os::dispatch::dispatch_get_main_queue());
  static int one = 1, two = 2, three = 3;
  os::dispatch::dispatch_async_f(q, &one, [](void* c) {
    g_ran.push_back(*static_cast<int*>(c));
    os::dispatch::dispatch_async_f(os::dispatch::dispatch_get_main_queue(), &three,
                                   [](void* c3) { g_ran.push_back(*static_cast<int*>(c3)); });
  });
  os::dispatch::dispatch_async_f(q, &two, [](void* c) { g_ran.push_back(*static_cast<int*>(c)); });
  EXPECT_TRUE(g_ran.empty());
  EXPECT_EQ(os::dispatch::sim::pending_main_queue_items(), 2u);
  EXPECT_EQ(os::dispatch::sim::drain_main_queue(), 3u);
  EXPECT_EQ(g_ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(os::dispatch::sim::pending_main_queue_items(), 0u);
}

}  // namespace

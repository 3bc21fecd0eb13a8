#include "tapvane/macos/macos_impl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "os/app_kit.h"

namespace {

namespace impl = tapvane::macos::macos_impl;
namespace tis = os::tis;
namespace cg = os::cg;
using tapvane::Key;
using tapvane::KeyName;
using zeb_common::log::CaptureSink;

class MacosImpl : public ::testing::Test {
 protected:
  void SetUp() override {
    tis::sim::reset();
    cg::sim::reset();
    os::app_kit::sim::set_double_click_interval(0.5);
  }
  void TearDown() override {
    EXPECT_EQ(tis::sim::live_input_sources(), 0u) << "an input source was not released";
  }
  impl::InputSimulator sim = impl::new_input_simulator();
};

TEST_F(MacosImpl, NamedKeysMapToTheirVirtualKeyCodes) {
  constexpr std::uint16_t X = impl::NO_KEYCODE;
  const std::pair<KeyName, std::uint16_t> table[] = {
      {KeyName::Alt, 0x3A},        {KeyName::Backspace, 0x33},  {KeyName::CapsLock, 0x39},
      {KeyName::Command, 0x37},    {KeyName::Control, 0x3B},    {KeyName::Delete, 0x75},
      {KeyName::DownArrow, 0x7D},  {KeyName::End, 0x77},        {KeyName::Escape, 0x35},
      {KeyName::F1, 0x7A},         {KeyName::F10, 0x6D},        {KeyName::F11, 0x67},
      {KeyName::F12, 0x6F},        {KeyName::F2, 0x78},         {KeyName::F3, 0x63},
      {KeyName::F4, 0x76},         {KeyName::F5, 0x60},         {KeyName::F6, 0x61},
      {KeyName::F7, 0x62},         {KeyName::F8, 0x64},         {KeyName::F9, 0x65},
      {KeyName::Home, 0x73},       {KeyName::LeftArrow, 0x7B},  {KeyName::Meta, 0x37},
      {KeyName::Option, 0x3A},     {KeyName::PageDown, 0x79},   {KeyName::PageUp, 0x74},
      {KeyName::Return, 0x24},     {KeyName::RightArrow, 0x7C}, {KeyName::Shift, 0x38},
      {KeyName::Space, 0x31},      {KeyName::Super, 0x37},      {KeyName::Tab, 0x30},
      {KeyName::UpArrow, 0x7E},    {KeyName::Windows, 0x37},    {KeyName::Numpad0, 0x52},
      {KeyName::Numpad1, 0x53},    {KeyName::Numpad2, 0x54},    {KeyName::Numpad3, 0x55},
      {KeyName::Numpad4, 0x56},    {KeyName::Numpad5, 0x57},    {KeyName::Numpad6, 0x58},
      {KeyName::Numpad7, 0x59},    {KeyName::Numpad8, 0x5B},    {KeyName::Numpad9, 0x5C},
      {KeyName::Cancel, X},        {KeyName::Clear, 0x47},      {KeyName::Pause, X},
      {KeyName::Kana, X},          {KeyName::Hangul, X},        {KeyName::Junja, X},
      {KeyName::Final, X},         {KeyName::Hanja, X},         {KeyName::Kanji, X},
      {KeyName::Convert, X},       {KeyName::Select, X},        {KeyName::Print, X},
      {KeyName::Execute, X},       {KeyName::Snapshot, 0x69},   {KeyName::Insert, X},
      {KeyName::Help, 0x72},       {KeyName::Sleep, X},         {KeyName::Separator, X},
      {KeyName::VolumeUp, 0x48},   {KeyName::VolumeDown, 0x49}, {KeyName::Mute, 0x4A},
      {KeyName::Scroll, X},        {KeyName::NumLock, 0x47},    {KeyName::RWin, 0x36},
      {KeyName::Apps, X},          {KeyName::Multiply, 0x43},   {KeyName::Add, 0x45},
      {KeyName::Subtract, 0x4E},   {KeyName::Decimal, 0x41},    {KeyName::Divide, 0x4B},
      {KeyName::Equals, 0x51},     {KeyName::NumpadEnter, 0x4C}, {KeyName::RightShift, 0x3C},
      {KeyName::RightControl, 0x3E}, {KeyName::RightAlt, 0x3D},
  };
  ASSERT_EQ(std::size(table), 80u);
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const auto [name, code] = table[i];
    ASSERT_EQ(static_cast<std::size_t>(name), i) << "table out of order at " << i;
    EXPECT_EQ(impl::keycode_for_key(sim, Key(name)), code) << Key(name).variant_name();
  }
  EXPECT_EQ(impl::keycode_for_key(sim, Key::raw_code(0x1234)), 0x1234);
  EXPECT_EQ(impl::keycode_for_key(sim, Key::raw_code(0xFFFF)), 0xFFFF);
  EXPECT_EQ(tis::sim::translate_calls(), 0u) << "named and raw keys never consult the layout";
}

struct CharCase {
  const char* why;
  char32_t c;
  std::uint16_t code;
};

void expect_chars(impl::InputSimulator& sim, const char* layout, const std::vector<CharCase>& cases) {
  for (const auto& k : cases) {
    EXPECT_EQ(impl::keycode_for_key(sim, Key::character(k.c)), k.code)
        << layout << ": U+" << std::hex << static_cast<std::uint32_t>(k.c) << " (" << k.why << ")";
  }
}

TEST_F(MacosImpl, CharactersThroughEachLayout) {
  constexpr std::uint16_t X = impl::NO_KEYCODE;
  expect_chars(sim, "US", {
      {"typed by key 0", U'a', 0x00},
      {"only the keypad types it", U'*', 0x43},
      {"Escape and keypad Clear both type it: the higher code wins", U'\x1b', 0x47},
      {"all function keys type it: F1 has the highest code", U'\x10', 0x7A},
      {"no upper case without modifiers, and no fallback entry", U'A', X},
      {"not on the layout, outside the fallback range", U'\u00e9', X},
      {"NUL", U'\0', X},
  });

  tis::sim::select_layout(tis::sim::french_source());
  expect_chars(sim, "French", {
      {"key 0 types q", U'q', 0x00},
      {"a sits on key 0x0C", U'a', 0x0C},
      {"number row", U'\u00e9', 0x13},
      {"the circumflex dead key before it is carried into key 0x22", U'\u00ee', 0x22},
      {"the grave dead key before key 0x2B types the accent first", U'`', 0x2B},
      {"consumed by the dead key, so the fixed table answers", U';', 0x29},
      {"the fast path ignores the layout's & on that key", U'1', 0x12},
      {"not on the layout, no fallback entry", U'^', X},
  });

  tis::sim::select_layout(tis::sim::russian_source());
  expect_chars(sim, "Russian", {
      {"Cyrillic on key 0", U'\u0444', 0x00},
      {"Latin letters come from the fixed table", U'a', 0x00},
      {"fixed table", U'z', 0x06},
      {"the keypad types digits, but the fast path answers", U'5', 0x17},
      {"neither on the layout nor in the fixed range", U'\u00e9', X},
  });
  EXPECT_EQ(sim.keyboard_maps.size(), 3u);
}

TEST_F(MacosImpl, FastPathNeverTouchesTheLayout) {
  // A layout that types these on other keys: only the fast path gives the US codes.
  tis::sim::LayoutTable t;
  const std::pair<char32_t, std::uint16_t> fast[] = {{U'0', 0x1D}, {U'5', 0x17}, {U'9', 0x19}, {U'-', 0x1B},
                                                     {U'.', 0x2F}, {U'/', 0x2C}, {U'=', 0x18}};
  for (std::uint16_t i = 0; i < std::size(fast); ++i) t.keys[0x60 + i] = std::u16string(1, char16_t(fast[i].first));
  t.keys[0x70] = u"+";
  tis::sim::select_layout(tis::sim::custom_source(t, "test.fast"));
  for (auto [c, code] : fast) EXPECT_EQ(impl::keycode_for_char(sim, c), code) << static_cast<char>(c);
  EXPECT_EQ(tis::sim::translate_calls(), 0u);
  EXPECT_TRUE(sim.keyboard_maps.empty());
  // Any other character goes to the layout.
  EXPECT_EQ(impl::keycode_for_char(sim, U'+'), 0x70);
}

TEST_F(MacosImpl, OneMapPerLayoutIdBuiltOnce) {
  CaptureSink sink;
  EXPECT_EQ(impl::keycode_for_char(sim, U'a'), 0x00);
  EXPECT_EQ(impl::keycode_for_char(sim, U'b'), 0x0B);
  EXPECT_EQ(tis::sim::translate_calls(), 128u);
  EXPECT_EQ(sink.messages(), std::vector<std::string>{"Create keyboard map for com.apple.keylayout.US"});
  EXPECT_EQ(sink.entries()[0].target, "tapvane::macos::macos_impl");
  EXPECT_EQ(sink.entries()[0].level, zeb_common::log::Level::Info);

  // A different layout under the same id keeps the first map.
  tis::sim::LayoutTable other;
  other.keys[0x05] = u"a";
  tis::sim::select_layout(tis::sim::custom_source(other, "com.apple.keylayout.US"));
  EXPECT_EQ(impl::keycode_for_char(sim, U'a'), 0x00);
  EXPECT_EQ(tis::sim::translate_calls(), 128u);
  EXPECT_EQ(sink.messages().size(), 1u);

  // A new id gets its own map.
  tis::sim::select_layout(tis::sim::custom_source(other, "test.layout"));
  EXPECT_EQ(impl::keycode_for_char(sim, U'a'), 0x05);
  EXPECT_EQ(sink.messages().back(), "Create keyboard map for test.layout");
  EXPECT_EQ(sim.keyboard_maps.size(), 2u);
}

TEST_F(MacosImpl, BuildKeyboardMapKeepsTheHighestCodeAndSkipsEmptyOrBrokenText) {
  tis::sim::LayoutTable t;
  t.keys[3] = u"x";
  t.keys[9] = u"xy";           // the first character counts
  t.keys[10] = u"\xD800";      // a lone surrogate is skipped
  t.keys[11] = u"";            // nothing typed
  t.keys[12] = u"\U0001F600";  // a pair is one character
  t.keys[127] = u"z";
  t.keys[128] = u"w";  // beyond the walk
  const auto source = tis::sim::custom_source(t, "test.map");
  const auto map = impl::build_keyboard_map("test.map", source.layout);
  const impl::CharMap expected{{U'x', 9}, {U'\U0001F600', 12}, {U'z', 127}};
  EXPECT_EQ(map, expected);
}

TEST_F(MacosImpl, LayoutSourcesAreTriedInOrderAndBadOnesFallBack) {
  constexpr std::uint16_t X = impl::NO_KEYCODE;
  tis::sim::SourceScript input_method = tis::sim::us_source();
  input_method.has_layout_data = false;
  tis::sim::SourceScript none;
  none.present = false;
  auto null_data = tis::sim::french_source();
  null_data.layout = nullptr;
  auto no_id = tis::sim::french_source();
  no_id.id.reset();
  auto bad_id = tis::sim::french_source();
  bad_id.id = "bad\xff";
  auto long_id = tis::sim::french_source();
  long_id.id = std::string(255, 'x');  // does not fit with its NUL
  auto cut_id = tis::sim::french_source();
  cut_id.id = std::string("cut\0tail", 8);

  struct Case {
    const char* why;
    tis::sim::SourceScript keyboard, layout, ascii;
    std::uint16_t a_code;  // what 'a' gives (French: 0x0C, the fixed table: 0x00)
    std::uint16_t e_code;  // what U+00E9 gives (French: 0x13, else none)
    std::optional<std::string> map_id;
  };
  const Case cases[] = {
      {"an input method without layout data: the keyboard layout serves", input_method,
       tis::sim::french_source(), none, 0x0C, 0x13, "com.apple.keylayout.French"},
      {"only the ASCII-capable layout has data", none, input_method, tis::sim::french_source(), 0x0C, 0x13,
       "com.apple.keylayout.French"},
      {"no source has layout data", input_method, none, input_method, 0x00, X, std::nullopt},
      {"null layout data", null_data, tis::sim::us_source(), tis::sim::us_source(), 0x00, X, std::nullopt},
      {"no id", no_id, tis::sim::us_source(), tis::sim::us_source(), 0x00, X, std::nullopt},
      {"id not UTF-8", bad_id, tis::sim::us_source(), tis::sim::us_source(), 0x00, X, std::nullopt},
      {"id too long to convert", long_id, tis::sim::us_source(), tis::sim::us_source(), 0x00, X, std::nullopt},
      {"id cut at its first NUL", cut_id, none, none, 0x0C, 0x13, "cut"},
  };
  for (const auto& c : cases) {
    impl::InputSimulator fresh = impl::new_input_simulator();
    tis::sim::set_current_keyboard_input_source(c.keyboard);
    tis::sim::set_current_keyboard_layout_input_source(c.layout);
    tis::sim::set_current_ascii_capable_input_source(c.ascii);
    EXPECT_EQ(impl::keycode_for_char(fresh, U'a'), c.a_code) << c.why;
    EXPECT_EQ(impl::keycode_for_char(fresh, U'\u00e9'), c.e_code) << c.why;
    if (c.map_id) {
      EXPECT_EQ(fresh.keyboard_maps.size(), 1u) << c.why;
      EXPECT_TRUE(fresh.keyboard_maps.contains(*c.map_id)) << c.why;
    } else {
      EXPECT_TRUE(fresh.keyboard_maps.empty()) << c.why;
    }
    EXPECT_EQ(tis::sim::live_input_sources(), 0u) << c.why;
  }
}

TEST_F(MacosImpl, DoubleClickIntervalAndEventSource) {
  struct Case {
    std::optional<double> seconds;
    std::uint32_t ms;
    const char* log;  // nullptr: nothing logged
  };
  const Case cases[] = {
      {std::nullopt, 500, nullptr},
      {0.0, 500, nullptr},
      {-1.0, 500, nullptr},
      {0.25, 250, "double click interval: 250ms"},
      {0.0004, 0, "double click interval: 0ms"},
      {1e10, 4294967295u, "double click interval: 4294967295ms"},
  };
  for (const auto& c : cases) {
    os::app_kit::sim::set_double_click_interval(c.seconds);
    CaptureSink sink;
    const auto s = impl::new_input_simulator();
    EXPECT_EQ(s.double_click_interval_ms, c.ms);
    if (c.log) {
      ASSERT_EQ(sink.messages(zeb_common::log::Level::Info), std::vector<std::string>{c.log});
    } else {
      EXPECT_TRUE(sink.messages().empty());
    }
    EXPECT_NE(s.event_source, nullptr);
    EXPECT_EQ(s.flags, 0u);
    EXPECT_FALSE(s.preserve_event_flags);
    EXPECT_TRUE(s.keyboard_maps.empty());
  }
  const std::size_t before = cg::sim::live_event_sources();
  cg::sim::set_source_creation_fails(true);
  {
    const auto without = impl::new_input_simulator();
    EXPECT_EQ(without.event_source, nullptr);
  }
  EXPECT_EQ(cg::sim::live_event_sources(), before);
}

TEST_F(MacosImpl, PostedEventsAreMarkedAndFlagsFollowTheRule) {
  cg::sim::set_modifier_flags(cg::kCGEventSourceStateCombinedSessionState, cg::kCGEventFlagMaskShift);
  struct Case {
    const char* why;
    std::uint16_t code;
    cg::CGEventFlags flags;
    bool preserve;
    cg::CGEventFlags posted;
  };
  const Case cases[] = {
      {"flags 0 clear the event's own", 0x24, 0, false, 0},
      {"F11 with flags 0 keeps its own", 0x67, 0, false, 0x820100},
      {"F11 with flags set takes them", 0x67, 0x40000, false, 0x40000},
      {"other keys take the flags", 0x00, 0x100000, false, 0x100000},
      {"preserved: nothing written", 0x24, 0x40000, true, 0x20100},
      {"preserved F11", 0x67, 0, true, 0x820100},
  };
  const std::size_t events_before = cg::sim::live_events();
  for (const auto& c : cases) {
    cg::sim::reset();
    cg::sim::set_modifier_flags(cg::kCGEventSourceStateCombinedSessionState, cg::kCGEventFlagMaskShift);
    auto event = cg::CGEventCreateKeyboardEvent(sim.event_source, c.code, false);
    ASSERT_NE(event, nullptr);
    impl::post_input_event(c.flags, c.preserve, event, c.code);
    const auto posted = cg::sim::posted_events();
    ASSERT_EQ(posted.size(), 1u) << c.why;
    EXPECT_EQ(posted[0].location, cg::kCGHIDEventTap) << c.why;
    EXPECT_EQ(posted[0].event.type, cg::kCGEventKeyUp) << c.why;
    EXPECT_EQ(posted[0].event.keycode, c.code) << c.why;
    EXPECT_EQ(posted[0].event.flags, c.posted) << c.why;
    EXPECT_EQ(posted[0].event.fields.at(cg::kCGEventSourceUserData), impl::INJECTED_EVENT_MARKER) << c.why;
  }
  EXPECT_EQ(cg::sim::live_events(), events_before) << "post_input_event releases the event";
}

TEST(KeyDebugText, NamesCharactersAndCodes) {
  const std::pair<Key, const char*> cases[] = {
      {Key(KeyName::Alt), "Alt"},
      {Key(KeyName::F10), "F10"},
      {Key(KeyName::RightAlt), "RightAlt"},
      {Key::character(U'a'), "Layout('a')"},
      {Key::character(U'\''), "Layout('\\'')"},
      {Key::character(U'\\'), "Layout('\\\\')"},
      {Key::character(U'\0'), "Layout('\\0')"},
      {Key::character(U'\n'), "Layout('\\n')"},
      {Key::character(U'\x1b'), "Layout('\\u{1b}')"},
      {Key::character(U'\u00e9'), "Layout('\xc3\xa9')"},
      {Key::raw_code(42), "Raw(42)"},
      {Key::raw_code(65535), "Raw(65535)"},
  };
  for (const auto& [key, text] : cases) EXPECT_EQ(tapvane::key_debug_text(key), text);
}

}  // namespace

#include "tapvane/simulate.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

namespace cg = os::cg;
namespace simulate = tapvane::simulate;
using simulate::SimKey;
using simulate::SimulatedEvent;
namespace ev = simulate::sim_event;

class Simulate : public ::testing::Test {
 protected:
  void SetUp() override {
    cg::sim::reset();
    sources_before = cg::sim::live_event_sources();
    events_before = cg::sim::live_events();
  }
  void TearDown() override {
    simulate::detail::set_simulation_state_for_test(nullptr, std::nullopt);
    EXPECT_EQ(cg::sim::live_event_sources(), sources_before) << "a source was not released";
    EXPECT_EQ(cg::sim::live_events(), events_before) << "an event was not released";
  }
  std::size_t sources_before = 0;
  std::size_t events_before = 0;
};

TEST_F(Simulate, KeyCodesOfTheSimKeys) {
  const std::pair<SimKey, std::optional<std::uint16_t>> cases[] = {
      {SimKey::named(0), 0x3A},   {SimKey::named(9), 0x35},    {SimKey::named(21), 0x5A},
      {SimKey::named(22), {}},    {SimKey::named(25), {}},     {SimKey::named(26), 0x78},
      {SimKey::named(36), 0x37},  {SimKey::named(47), {}},     {SimKey::named(50), 0x47},
      {SimKey::named(76), 0x00},  {SimKey::named(88), 0x0A},   {SimKey::named(91), {}},
      {SimKey::named(101), 0x2C}, {SimKey::named(102), 0x72},  {SimKey::named(110), 0x5F},
      {SimKey::named(125), 0x66}, {SimKey::named(126), {}},    {SimKey::named(129), 0x3F},
      {SimKey::named(130), 0x6E}, {SimKey::named(131), {}},    {SimKey::named(144), {}},
      {SimKey::raw_code(0x1234007B), 0x7B},
      {SimKey::of_platform(4, 0x24), {}},  // handled by the builder, not here
  };
  for (const auto& [key, code] : cases) EXPECT_EQ(simulate::sim_keycode(key), code) << key.value;
}

TEST_F(Simulate, KeyUpMasks) {
  struct Case {
    std::uint16_t code;
    cg::CGEventFlags flags, masked;
  };
  const Case cases[] = {
      {0x7B, 0xA00100, 0x000100},    // arrow: numeric pad and secondary function go
      {0x7E, 0xFF01FF, 0x5F0100},
      {0x7A, 0x820102, 0x020100},    // F1: secondary function and device bits go
      {0x40, 0xFF01FF, 0x7F0100},  {0x91, 0xFF01FF, 0x7F0100},  {0x73, 0xFF01FF, 0x7F0100},
      {0x72, 0xFF01FF, 0x3F0100},    // Help also loses the help bit
      {0x24, 0xFF01FF, 0xFF01FF},    // Return: untouched
      {0x66, 0xFF01FF, 0xFF01FF},  {0x68, 0xFF01FF, 0xFF01FF},  {0x7F, 0xFF01FF, 0xFF01FF},
  };
  for (const auto& c : cases) {
    auto e = cg::CGEventCreateKeyboardEvent(nullptr, c.code, false);
    cg::CGEventSetFlags(e, c.flags);
    EXPECT_EQ(simulate::mask_key_up_flags(e, c.code), e);
    EXPECT_EQ(cg::CGEventGetFlags(e), c.masked) << std::hex << c.code;
    cg::CFRelease(e);
  }
}

TEST_F(Simulate, BuildsKeyEvents) {
  // Shift held, with its device bit.
  cg::sim::set_modifier_flags(cg::kCGEventSourceStateCombinedSessionState, 0x20002);
  struct Case {
    const char* why;
    SimulatedEvent event;
    cg::CGEventType type;
    std::uint16_t code;
    cg::CGEventFlags flags;
  };
  const Case cases[] = {
      {"raw key-up of an arrow is masked", ev::KeyUp{SimKey::raw_code(0x7B)}, cg::kCGEventKeyUp, 0x7B, 0x020100},
      {"raw key-down keeps its flags", ev::KeyDown{SimKey::raw_code(0x7B)}, cg::kCGEventKeyDown, 0x7B, 0xA20102},
      {"F1 key-up", ev::KeyUp{SimKey::named(10)}, cg::kCGEventKeyUp, 0x7A, 0x020100},
      {"Return of platform 4: flags unchanged", ev::KeyUp{SimKey::of_platform(4, 0x24)}, cg::kCGEventKeyUp, 0x24,
       0x020102},
      {"a letter key-down", ev::KeyDown{SimKey::named(76)}, cg::kCGEventKeyDown, 0x00, 0x020102},
  };
  for (const auto& c : cases) {
    auto built = simulate::build_sim_event(c.event, cg::CGEventSourceCreate(0));
    ASSERT_TRUE(built.has_value()) << c.why;
    const auto r = cg::sim::describe(*built);
    EXPECT_EQ(r.type, c.type) << c.why;
    EXPECT_EQ(r.keycode, c.code) << c.why;
    EXPECT_EQ(r.flags, c.flags) << c.why;
    EXPECT_EQ(r.fields.at(cg::kCGEventSourceUserData), 0) << "no injected-event marker: " << c.why;
    cg::CFRelease(*built);
  }
}

TEST_F(Simulate, BuildsPointerAndWheelEvents) {
  cg::sim::set_pointer_location({120, 45.5});
  auto check = [](SimulatedEvent event, cg::CGEventType type) {
    auto built = simulate::build_sim_event(event, cg::CGEventSourceCreate(0));
    EXPECT_TRUE(built.has_value());
    if (!built) return cg::sim::EventRecord{};
    auto r = cg::sim::describe(*built);
    cg::CFRelease(*built);
    EXPECT_EQ(r.type, type);
    return r;
  };
  EXPECT_EQ(check(ev::ButtonDown{0}, cg::kCGEventLeftMouseDown).location, (cg::CGPoint{120, 45.5}));
  EXPECT_EQ(check(ev::ButtonUp{0}, cg::kCGEventLeftMouseUp).location, (cg::CGPoint{120, 45.5}));
  EXPECT_EQ(check(ev::ButtonDown{1}, cg::kCGEventRightMouseDown).button, 0u);
  EXPECT_EQ(check(ev::ButtonUp{1}, cg::kCGEventRightMouseUp).location, (cg::CGPoint{120, 45.5}));
  EXPECT_EQ(check(ev::MouseMove{3.5, -4}, cg::kCGEventMouseMoved).location, (cg::CGPoint{3.5, -4}));
  const auto wheel = check(ev::Wheel{-3, 5}, cg::kCGEventScrollWheel);
  EXPECT_EQ(wheel.units, cg::kCGScrollEventUnitPixel);
  EXPECT_EQ(wheel.wheel_count, 2u);
  EXPECT_EQ(wheel.wheels[0], 5);
  EXPECT_EQ(wheel.wheels[1], -3);
  EXPECT_EQ(wheel.wheels[2], 0);
  const auto extreme = check(ev::Wheel{std::numeric_limits<std::int32_t>::min(), 2147483647}, cg::kCGEventScrollWheel);
  EXPECT_EQ(extreme.wheels[0], 2147483647);
}

TEST_F(Simulate, RefusalsReleaseTheSource) {
  const SimulatedEvent refused[] = {
      ev::KeyDown{SimKey::named(22)},
      ev::KeyUp{SimKey::named(146 + 1)},
      ev::KeyUp{SimKey::of_platform(1, 0x24)},
      ev::KeyDown{SimKey::of_platform(0, 0x24)},
      ev::ButtonDown{2},
      ev::ButtonUp{255},
      ev::Wheel{0, 2147483648LL},
      ev::Wheel{-2147483649LL, 0},
  };
  for (const auto& e : refused) {
    auto built = simulate::build_sim_event(e, cg::CGEventSourceCreate(0));
    ASSERT_FALSE(built.has_value()) << e.index();
    EXPECT_EQ(built.error(), simulate::SimulateError{});
  }
  EXPECT_EQ(simulate::SimulateError::DISPLAY, "Could not simulate event");
  EXPECT_EQ(simulate::SimulateError::DEBUG, "SimulateError");

  // The desktop refusing events, or the HID source the button events read the pointer from.
  cg::sim::set_event_creation_fails(true);
  EXPECT_FALSE(simulate::build_sim_event(ev::KeyUp{SimKey::named(0)}, cg::CGEventSourceCreate(0)).has_value());
  EXPECT_FALSE(simulate::build_sim_event(ev::MouseMove{1, 1}, cg::CGEventSourceCreate(0)).has_value());
  EXPECT_FALSE(simulate::build_sim_event(ev::ButtonDown{0}, cg::CGEventSourceCreate(0)).has_value());
  cg::sim::set_event_creation_fails(false);
  auto source = cg::CGEventSourceCreate(0);
  cg::sim::set_source_creation_fails(true);
  EXPECT_FALSE(simulate::build_sim_event(ev::ButtonDown{0}, source).has_value());
}

TEST_F(Simulate, PostKeyEventPostsOnlyOnceTheStateIsSet) {
  const std::size_t sources = cg::sim::live_event_sources();
  simulate::post_key_event(ev::KeyUp{SimKey::of_platform(4, 0x38)});
  EXPECT_TRUE(cg::sim::posted_events().empty());
  EXPECT_EQ(cg::sim::live_event_sources(), sources);

  simulate::detail::set_simulation_state_for_test(cg::CGEventSourceCreate(0), cg::kCGSessionEventTap);
  simulate::post_key_event(ev::KeyUp{SimKey::of_platform(4, 0x38)});
  simulate::post_key_event(ev::KeyUp{SimKey::of_platform(2, 0x38)});  // refused, dropped
  simulate::post_key_event(ev::KeyDown{SimKey::named(40)});
  const auto posted = cg::sim::posted_events();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].location, cg::kCGSessionEventTap);
  EXPECT_EQ(posted[0].event.type, cg::kCGEventKeyUp);
  EXPECT_EQ(posted[0].event.keycode, 0x38);
  EXPECT_EQ(posted[1].event.type, cg::kCGEventKeyDown);
  EXPECT_EQ(posted[1].event.keycode, 0x24);
  // The state's own source survives every post.
  EXPECT_EQ(cg::sim::live_event_sources(), sources + 1);
}

}  // namespace

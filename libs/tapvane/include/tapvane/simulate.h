// A small event synthesiser beside the input simulator: turns one simulated event (a key of
// its own key set, a mouse button, a pointer move or a wheel step) into a desktop event,
// and posts it through a process-wide simulation source and tap location. Events made here
// carry no injected-event marker.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "base/expected.h"
#include "os/cg_event.h"

namespace tapvane::simulate {

// A key of the synthesiser: values 0 to 144 name fixed keys; 145 carries a raw key code (a
// 32-bit field whose low 16 bits are the key code used); 146 carries a platform number and
// a 16-bit code of that platform (only platform 4, whose codes are the desktop's key codes,
// is accepted).
struct SimKey {
  static constexpr std::uint16_t RAW = 145;
  static constexpr std::uint16_t RAW_OF_PLATFORM = 146;

  std::uint16_t value = 0;
  std::uint32_t raw = 0;        // value 145
  std::uint16_t platform = 0;   // value 146
  std::uint16_t code = 0;       // value 146

  static constexpr SimKey named(std::uint16_t value) { return SimKey{value, 0, 0, 0}; }
  static constexpr SimKey raw_code(std::uint32_t raw) { return SimKey{RAW, raw, 0, 0}; }
  static constexpr SimKey of_platform(std::uint16_t platform, std::uint16_t code) {
    return SimKey{RAW_OF_PLATFORM, 0, platform, code};
  }
};

// The platform number whose codes are the desktop's virtual key codes.
inline constexpr std::uint16_t MACOS_PLATFORM = 4;

namespace sim_event {
struct KeyDown {
  SimKey key;
};
struct KeyUp {
  SimKey key;
};
// Buttons: 0 left, 1 right; any other value is refused.
struct ButtonDown {
  std::uint8_t button = 0;
};
struct ButtonUp {
  std::uint8_t button = 0;
};
// Global display coordinates.
struct MouseMove {
  double x = 0;
  double y = 0;
};
struct Wheel {
  std::int64_t delta_x = 0;
  std::int64_t delta_y = 0;
};
}  // namespace sim_event

// Kinds in this order: KeyDown, KeyUp, ButtonDown, ButtonUp, MouseMove, Wheel.
using SimulatedEvent = std::variant<sim_event::KeyDown, sim_event::KeyUp, sim_event::ButtonDown,
                                    sim_event::ButtonUp, sim_event::MouseMove, sim_event::Wheel>;

// The synthesiser's only error.
struct SimulateError {
  static constexpr std::string_view DISPLAY = "Could not simulate event";
  static constexpr std::string_view DEBUG = "SimulateError";
  friend bool operator==(const SimulateError&, const SimulateError&) = default;
};

// The key code of a fixed key (values 0 to 144) or of a raw key (145, its low 16 bits);
// none for a value without a key. Value 146 is handled by the builder.
std::optional<std::uint16_t> sim_keycode(const SimKey& key);

// The desktop event for `event`, owned by the caller. `source` is consumed: it is released
// on every path. Key-up events get mask_key_up_flags. Refused (SimulateError) for a key
// without a code, a platform other than 4, a button other than left or right, a wheel delta
// outside 32 bits, or when the desktop creates no event.
zeb_common::Expected<os::cg::CGEventRef, SimulateError> build_sim_event(const SimulatedEvent& event,
                                                                        os::cg::CGEventSourceRef source);

// Narrows the flags of `event` for some key codes: 0x7F0100 for the function and
// navigation keys, 0x3F0100 for Help (0x72), 0x5F0100 for the arrows (0x7B to 0x7E); other
// codes keep their flags. Returns `event`.
os::cg::CGEventRef mask_key_up_flags(os::cg::CGEventRef event, std::uint16_t code);

// Builds `event` from the simulation source and posts it at the simulation tap location,
// one event at a time; failures are dropped. The simulation state starts unset (no
// location) and nothing in the service sets it, so here it posts nothing.
void post_key_event(const SimulatedEvent& event);

namespace detail {
// Tests only: the set-up step that makes post_key_event post. Takes over one reference of
// `source` and releases the one held before.
void set_simulation_state_for_test(os::cg::CGEventSourceRef source, std::optional<os::cg::CGEventTapLocation> location);
}  // namespace detail

}  // namespace tapvane::simulate

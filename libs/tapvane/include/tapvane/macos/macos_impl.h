// Keyboard input on the desktop: the process-wide input simulator, the mapping of a key or
// a character to a virtual key code (through the current keyboard layout, one character map
// per layout), and the posting of events marked as this program's own.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "os/cg_event.h"
#include "os/keyboard_layout.h"
#include "tapvane/key.h"

namespace tapvane::macos::macos_impl {

// The key code meaning "no key".
inline constexpr std::uint16_t NO_KEYCODE = 0xFFFF;
// Written into the source user-data field of every event this program posts, so the
// privacy-mode event tap lets it through.
inline constexpr std::int64_t INJECTED_EVENT_MARKER = 100;

// Character -> key code of one keyboard layout.
using CharMap = std::unordered_map<char32_t, std::uint16_t>;

struct InputSimulator {
  // Given to every event the simulator creates; owned; null when none could be created.
  os::cg::CGEventSourceRef event_source = nullptr;
  // One character map per layout id, filled on first use of the layout, never rebuilt.
  std::map<std::string, CharMap, std::less<>> keyboard_maps;
  // Modifier flags written into posted events.
  os::cg::CGEventFlags flags = 0;
  // When true, posted events keep the flags they were created with.
  bool preserve_event_flags = false;
  std::uint32_t double_click_interval_ms = 500;

  InputSimulator() = default;
  InputSimulator(InputSimulator&& other) noexcept;
  InputSimulator& operator=(InputSimulator&& other) noexcept;
  InputSimulator(const InputSimulator&) = delete;
  InputSimulator& operator=(const InputSimulator&) = delete;
  ~InputSimulator();
};

// A simulator with the desktop's double-click interval (info "double click interval: Nms"
// when the desktop gives a positive one, clamped to 32 bits; 500 otherwise) and a new
// event source for the combined session state (absent when the desktop refuses one).
InputSimulator new_input_simulator();

struct SharedInputSimulator {
  std::mutex mutex;
  InputSimulator simulator;
};
// The process-wide simulator, made by new_input_simulator on first use. Every use holds
// its mutex.
SharedInputSimulator& INPUT_SIMULATOR();

// The virtual key code of `key`: the fixed table for the named keys (NO_KEYCODE for those
// without a key), keycode_for_char for Layout, the carried code for Raw. May fill
// `keyboard_maps`.
std::uint16_t keycode_for_key(InputSimulator& simulator, const Key& key);

// The key code that types `c`: digits and - . / = from the fixed US table at once; else
// through the current keyboard layout (the first of the current input source, the current
// keyboard layout and the current ASCII-capable layout that has layout data), its map
// built on the first use of its id; else, and when the layout has no key for `c`, the
// fixed table for U+0027 to U+007A; else NO_KEYCODE.
std::uint16_t keycode_for_char(InputSimulator& simulator, char32_t c);

// The character map of a layout: every key code 0 to 127 translated for display without
// modifiers, one dead-key state carried across the whole walk; each character maps to the
// highest code whose text starts with it. Logs info "Create keyboard map for " + id.
CharMap build_keyboard_map(std::string_view layout_id, const os::tis::UCKeyboardLayout* layout);

// Takes over `event` (created with `keycode`): writes `flags` into it unless
// `preserve_event_flags` (for F11, 0x67, only when `flags` is not 0), marks it with
// INJECTED_EVENT_MARKER, posts it at the HID level and releases it.
void post_input_event(os::cg::CGEventFlags flags, bool preserve_event_flags, os::cg::CGEventRef event,
                      std::uint16_t keycode);

namespace detail {
// Tests only: replaces the process-wide simulator with a fresh new_input_simulator().
void reset_input_simulator_for_test();
}  // namespace detail

}  // namespace tapvane::macos::macos_impl

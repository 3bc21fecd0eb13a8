#include "tapvane/macos/macos_impl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/utf8.h"
#include "os/app_kit.h"

namespace tapvane::macos::macos_impl {

namespace {

constexpr std::string_view TARGET = "tapvane::macos::macos_impl";
constexpr std::uint16_t NONE = NO_KEYCODE;

// Virtual key codes of the named keys, by variant index.
constexpr std::array<std::uint16_t, 80> KEY_CODES{
    0x3A, 0x33, 0x39, 0x37, 0x3B, 0x75, 0x7D, 0x77, 0x35,                    // Alt .. Escape
    0x7A, 0x6D, 0x67, 0x6F, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65,  // F1, F10 .. F9
    0x73, 0x7B, 0x37, 0x3A, 0x79, 0x74, 0x24, 0x7C, 0x38, 0x31, 0x37, 0x30,  // Home .. Tab
    0x7E, 0x37,                                                              // UpArrow, Windows
    0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C,              // Numpad0 .. 9
    NONE, 0x47, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE, NONE,        // Cancel .. Select
    NONE, NONE, 0x69, NONE, 0x72, NONE, NONE, 0x48, 0x49, 0x4A, NONE,        // Print .. Scroll
    0x47, 0x36, NONE, 0x43, 0x45, 0x4E, 0x41, 0x4B, 0x51, 0x4C, 0x3C,        // NumLock .. RightShift
    0x3E, 0x3D,                                                              // RightControl, RightAlt
};
static_assert(KEY_CODES.size() == static_cast<std::size_t>(KeyName::Layout));

// US ANSI key positions of the characters U+0027 to U+007A.
constexpr char32_t FIXED_FIRST = 0x27;
constexpr char32_t FIXED_LAST = 0x7A;
constexpr std::array<std::uint16_t, FIXED_LAST - FIXED_FIRST + 1> FIXED_CODES = [] {
  std::array<std::uint16_t, FIXED_LAST - FIXED_FIRST + 1> t{};
  t.fill(NONE);
  const std::pair<char, std::uint16_t> entries[] = {
      {'\'', 0x27}, {',', 0x2B}, {'-', 0x1B}, {'.', 0x2F}, {'/', 0x2C}, {';', 0x29}, {'0', 0x1D},
      {'1', 0x12},  {'2', 0x13}, {'3', 0x14}, {'4', 0x15}, {'5', 0x17}, {'6', 0x16}, {'7', 0x1A},
      {'8', 0x1C},  {'9', 0x19}, {'=', 0x18}, {'[', 0x21}, {'\\', 0x2A}, {']', 0x1E}, {'`', 0x32},
      {'a', 0x00},  {'b', 0x0B}, {'c', 0x08}, {'d', 0x02}, {'e', 0x0E}, {'f', 0x03}, {'g', 0x05},
      {'h', 0x04},  {'i', 0x22}, {'j', 0x26}, {'k', 0x28}, {'l', 0x25}, {'m', 0x2E}, {'n', 0x2D},
      {'o', 0x1F},  {'p', 0x23}, {'q', 0x0C}, {'r', 0x0F}, {'s', 0x01}, {'t', 0x11}, {'u', 0x20},
      {'v', 0x09},  {'w', 0x0D}, {'x', 0x07}, {'y', 0x10}, {'z', 0x06},
  };
  for (auto [c, code] : entries) t[static_cast<std::size_t>(c) - FIXED_FIRST] = code;
  return t;
}();

std::uint16_t fixed_code(char32_t c) {
  if (c < FIXED_FIRST || c > FIXED_LAST) return NONE;
  return FIXED_CODES[c - FIXED_FIRST];
}

bool is_fast_path(char32_t c) {
  return (c >= U'0' && c <= U'9') || c == U'-' || c == U'.' || c == U'/' || c == U'=';
}

constexpr std::uint16_t KEY_ACTION_DISPLAY = os::tis::kUCKeyActionDisplay;
constexpr std::uint32_t TRANSLATE_OPTIONS = 0x80000000;
constexpr std::uint16_t F11 = 0x67;

// The first character of `units`, or none when they are empty or not valid UTF-16.
std::optional<char32_t> first_char_of_utf16(const char16_t* units, std::size_t n) {
  std::optional<char32_t> first;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= n || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (!first) first = c;
  }
  return first;
}

using LayoutSourceCopier = os::tis::TISInputSourceRef (*)();
constexpr LayoutSourceCopier LAYOUT_SOURCES[] = {
    os::tis::TISCopyCurrentKeyboardInputSource,
    os::tis::TISCopyCurrentKeyboardLayoutInputSource,
    os::tis::TISCopyCurrentASCIICapableKeyboardLayoutInputSource,
};

// The code for `c` through the current layout's map, or NONE when no usable layout is found
// or it has no key for `c`.
std::uint16_t keycode_through_layout(InputSimulator& simulator, char32_t c) {
  os::tis::TISInputSourceRef source = nullptr;
  const os::tis::UCKeyboardLayout* layout = nullptr;
  for (auto copy : LAYOUT_SOURCES) {
    source = copy();
    if (source && os::tis::TISGetUnicodeKeyLayoutData(source, &layout)) break;
    os::tis::CFRelease(source);
    source = nullptr;
  }
  if (!source) return NONE;

  char id_buffer[255] = {};
  const bool have_id = os::tis::TISGetInputSourceID(source, id_buffer, sizeof id_buffer);
  const std::string id(id_buffer, ::strnlen(id_buffer, sizeof id_buffer));
  if (!layout || !have_id || !zeb_common::utf8::is_valid(id)) {
    os::tis::CFRelease(source);
    return NONE;
  }

  auto map = simulator.keyboard_maps.find(id);
  if (map == simulator.keyboard_maps.end()) {
    map = simulator.keyboard_maps.emplace(id, build_keyboard_map(id, layout)).first;
  }
  auto entry = map->second.find(c);
  const std::uint16_t code = entry == map->second.end() ? NONE : entry->second;
  os::tis::CFRelease(source);
  return code;
}

}  // namespace

InputSimulator::InputSimulator(InputSimulator&& other) noexcept
    : event_source(std::exchange(other.event_source, nullptr)),
      keyboard_maps(std::move(other.keyboard_maps)),
      flags(other.flags),
      preserve_event_flags(other.preserve_event_flags),
      double_click_interval_ms(other.double_click_interval_ms) {}

InputSimulator& InputSimulator::operator=(InputSimulator&& other) noexcept {
  if (this != &other) {
    os::cg::CFRelease(event_source);
    event_source = std::exchange(other.event_source, nullptr);
    keyboard_maps = std::move(other.keyboard_maps);
    flags = other.flags;
    preserve_event_flags = other.preserve_event_flags;
    double_click_interval_ms = other.double_click_interval_ms;
  }
  return *this;
}

InputSimulator::~InputSimulator() { os::cg::CFRelease(event_source); }

InputSimulator new_input_simulator() {
  InputSimulator s;
  if (auto seconds = os::app_kit::ns_event_double_click_interval(); seconds && *seconds > 0) {
    const double ms = std::min(*seconds * 1000.0, 4294967295.0);
    s.double_click_interval_ms = static_cast<std::uint32_t>(ms);
    LOG_INFO(TARGET, "double click interval: {}ms", s.double_click_interval_ms);
  }
  s.event_source = os::cg::CGEventSourceCreate(os::cg::kCGEventSourceStateCombinedSessionState);
  return s;
}

SharedInputSimulator& INPUT_SIMULATOR() {
  static SharedInputSimulator shared{{}, new_input_simulator()};
  return shared;
}

std::uint16_t keycode_for_key(InputSimulator& simulator, const Key& key) {
  switch (key.name) {
    case KeyName::Layout:
      return keycode_for_char(simulator, key.layout);
    case KeyName::Raw:
      return key.raw;
    default:
      return KEY_CODES[key.index()];
  }
}

std::uint16_t keycode_for_char(InputSimulator& simulator, char32_t c) {
  if (is_fast_path(c)) return fixed_code(c);
  const std::uint16_t code = keycode_through_layout(simulator, c);
  return code != NONE ? code : fixed_code(c);
}

CharMap build_keyboard_map(std::string_view layout_id, const os::tis::UCKeyboardLayout* layout) {
  LOG_INFO(TARGET, "Create keyboard map for {}", layout_id);
  CharMap map;
  std::uint32_t dead_key_state = 0;
  for (std::uint16_t code = 0; code < 128; ++code) {
    const std::uint32_t keyboard_type = os::tis::LMGetKbdType() & 0xFFu;
    char16_t units[4] = {};
    std::size_t length = 0;
    os::tis::UCKeyTranslate(layout, code, KEY_ACTION_DISPLAY, 0, keyboard_type, TRANSLATE_OPTIONS, &dead_key_state,
                            4, &length, units);
    if (length == 0) continue;
    if (auto c = first_char_of_utf16(units, length)) map[*c] = code;
  }
  return map;
}

void post_input_event(os::cg::CGEventFlags flags, bool preserve_event_flags, os::cg::CGEventRef event,
                      std::uint16_t keycode) {
  if (!preserve_event_flags && (keycode != F11 || flags != 0)) os::cg::CGEventSetFlags(event, flags);
  os::cg::CGEventSetIntegerValueField(event, os::cg::kCGEventSourceUserData, INJECTED_EVENT_MARKER);
  os::cg::CGEventPost(os::cg::kCGHIDEventTap, event);
  os::cg::CFRelease(event);
}

namespace detail {
void reset_input_simulator_for_test() {
  auto& shared = INPUT_SIMULATOR();
  InputSimulator fresh = new_input_simulator();
  std::lock_guard lock(shared.mutex);
  shared.simulator = std::move(fresh);
}
}  // namespace detail

}  // namespace tapvane::macos::macos_impl

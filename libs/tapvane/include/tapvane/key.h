// The input library's key and mouse-button enumerations. The IPC message model carries
// them as they are: their variant order is the wire order, and the library's tables are
// indexed by it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tapvane {

enum class MouseButton : std::uint8_t {
  Left,
  Middle,
  Right,
  Back,
  Forward,
  ScrollUp,
  ScrollDown,
  ScrollLeft,
  ScrollRight,
};
inline constexpr std::array<std::string_view, 9> MOUSE_BUTTON_NAMES{
    "Left", "Middle", "Right", "Back", "Forward", "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight"};

// The variants of `Key`, in wire order. The function keys sort as text: F1, F10, F11, F12,
// F2 ... F9.
enum class KeyName : std::uint8_t {
  Alt, Backspace, CapsLock, Command, Control, Delete, DownArrow, End, Escape,
  F1, F10, F11, F12, F2, F3, F4, F5, F6, F7, F8, F9,
  Home, LeftArrow, Meta, Option, PageDown, PageUp, Return, RightArrow, Shift, Space, Super, Tab,
  UpArrow, Windows,
  Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  Cancel, Clear, Pause, Kana, Hangul, Junja, Final, Hanja, Kanji, Convert, Select, Print, Execute,
  Snapshot, Insert, Help, Sleep, Separator, VolumeUp, VolumeDown, Mute, Scroll, NumLock, RWin, Apps,
  Multiply, Add, Subtract, Decimal, Divide, Equals, NumpadEnter, RightShift, RightControl, RightAlt,
  Layout,  // carries one character
  Raw,     // carries a 16-bit key code
};
inline constexpr std::size_t KEY_VARIANT_COUNT = 82;
inline constexpr std::array<std::string_view, KEY_VARIANT_COUNT> KEY_NAMES{
    "Alt", "Backspace", "CapsLock", "Command", "Control", "Delete", "DownArrow", "End", "Escape",
    "F1", "F10", "F11", "F12", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9",
    "Home", "LeftArrow", "Meta", "Option", "PageDown", "PageUp", "Return", "RightArrow", "Shift", "Space",
    "Super", "Tab", "UpArrow", "Windows",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8",
    "Numpad9",
    "Cancel", "Clear", "Pause", "Kana", "Hangul", "Junja", "Final", "Hanja", "Kanji", "Convert", "Select",
    "Print", "Execute", "Snapshot", "Insert", "Help", "Sleep", "Separator", "VolumeUp", "VolumeDown", "Mute",
    "Scroll", "NumLock", "RWin", "Apps", "Multiply", "Add", "Subtract", "Decimal", "Divide", "Equals",
    "NumpadEnter", "RightShift", "RightControl", "RightAlt", "Layout", "Raw"};
static_assert(static_cast<std::size_t>(KeyName::Raw) + 1 == KEY_VARIANT_COUNT);

// One keyboard key: a named key, a character (`Layout`) or a raw key code (`Raw`).
// `layout` is meaningful only for Layout and must be a Unicode scalar value; `raw`
// only for Raw. Equality ignores the field that the variant does not use.
struct Key {
  KeyName name = KeyName::Alt;
  char32_t layout = 0;
  std::uint16_t raw = 0;

  constexpr Key() = default;
  constexpr Key(KeyName n) : name(n) {}
  static constexpr Key character(char32_t c) {
    Key k(KeyName::Layout);
    k.layout = c;
    return k;
  }
  static constexpr Key raw_code(std::uint16_t code) {
    Key k(KeyName::Raw);
    k.raw = code;
    return k;
  }

  constexpr std::size_t index() const { return static_cast<std::size_t>(name); }
  constexpr std::string_view variant_name() const { return KEY_NAMES[index()]; }

  friend constexpr bool operator==(const Key& a, const Key& b) {
    if (a.name != b.name) return false;
    if (a.name == KeyName::Layout) return a.layout == b.layout;
    if (a.name == KeyName::Raw) return a.raw == b.raw;
    return true;
  }
};

// The debug text of a key: the variant name; `Layout` followed by the character as a quoted
// character literal in parentheses (Layout('a'); the quote, the backslash, NUL, tab, line
// feed and carriage return as \' \\ \0 \t \n \r, other control characters as \u{hex}), and
// `Raw` followed by the decimal code in parentheses (Raw(42)).
std::string key_debug_text(const Key& key);

}  // namespace tapvane

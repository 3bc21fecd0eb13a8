// Keyboard layouts: the current text input sources, their layout data and id, the keyboard
// type, and the translation of a key code into characters through a layout.
//
// The names follow the desktop framework the product is written against. On this machine a
// simulated desktop stands in, with three real layouts as tables (US, French with its dead
// keys, Russian) and layouts that tests add. A simulated layout holds, per key code 0 to
// 127, what the key types without modifiers, and its dead keys. Input sources are
// reference counted like the framework's objects: a copy call returns one reference,
// CFRelease drops it. Every function is safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace os::tis {

struct InputSource;
using TISInputSourceRef = InputSource*;
// A layout's key translation data (the bytes of its Unicode key layout property).
struct UCKeyboardLayout;
using UniChar = char16_t;
using OSStatus = std::int32_t;

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus paramErr = -50;

// The current keyboard input source (may be an input method without layout data), the
// current keyboard layout, and the current layout that can type ASCII. Each is a new
// reference, or null when there is none.
TISInputSourceRef TISCopyCurrentKeyboardInputSource();
TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource();
TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource();
// Drops one reference; null is ignored.
void CFRelease(TISInputSourceRef source);

// The source's Unicode key layout data property: false when the source has none; else
// true, with `*bytes` set to the data's byte pointer, which may be null.
bool TISGetUnicodeKeyLayoutData(TISInputSourceRef source, const UCKeyboardLayout** bytes);
// The source's input source id converted to UTF-8 into `buffer` with a terminating NUL:
// false when the source has no id or the id and its NUL do not fit into `size` bytes. The
// bytes are copied as the source holds them.
bool TISGetInputSourceID(TISInputSourceRef source, char* buffer, std::size_t size);

// The physical keyboard's type.
std::uint8_t LMGetKbdType();

inline constexpr std::uint16_t kUCKeyActionDown = 0;
inline constexpr std::uint16_t kUCKeyActionUp = 1;
inline constexpr std::uint16_t kUCKeyActionAutoKey = 2;
inline constexpr std::uint16_t kUCKeyActionDisplay = 3;
// Option bit: dead keys type their accent at once instead of waiting for the next key.
inline constexpr std::uint32_t kUCKeyTranslateNoDeadKeysMask = 1;

// Translates `key_code` through `layout` into at most `max_string_length` UTF-16 units
// written to `unicode_string`, their number to `*actual_string_length`. `*dead_key_state`
// carries a pending dead key between calls (0: none): unless the option bit above is set,
// a dead key types nothing and sets the state; the next key that types something then
// types the accented character when the dead key composes with it, else the accent
// followed by its own text, and the state goes back to 0. A key that types nothing (a
// modifier, a key code above 127, a key-up action) leaves the state alone. Modifiers,
// keyboard type and the other option bits do not change the outcome here. Answers noErr,
// or paramErr (with length 0) for a null layout or a null out-value.
OSStatus UCKeyTranslate(const UCKeyboardLayout* layout, std::uint16_t key_code, std::uint16_t key_action,
                        std::uint32_t modifier_key_state, std::uint32_t keyboard_type,
                        std::uint32_t key_translate_options, std::uint32_t* dead_key_state,
                        std::size_t max_string_length, std::size_t* actual_string_length, UniChar* unicode_string);

// ----------------------------------------------------------------------------------------
// Scripting and observing the simulated desktop (tests).
namespace sim {

struct DeadKey {
  char16_t accent = 0;                    // typed for the dead key itself
  std::map<char16_t, char16_t> composes;  // base character -> accented character
};

// A layout: key code -> text typed without modifiers, and the dead keys by key code.
struct LayoutTable {
  std::map<std::uint16_t, std::u16string> keys;
  std::map<std::uint16_t, DeadKey> dead_keys;
};

// What one of the three "current source" calls finds.
struct SourceScript {
  bool present = true;                       // false: the call returns null
  bool has_layout_data = true;               // whether the layout data property exists
  const UCKeyboardLayout* layout = nullptr;  // its byte pointer (may be null)
  std::optional<std::string> id;             // the input source id, as raw bytes
};

// The built-in layouts with their ids ("com.apple.keylayout.US", "com.apple.keylayout.French",
// "com.apple.keylayout.Russian").
SourceScript us_source();
SourceScript french_source();
SourceScript russian_source();
// A source for a layout a test made; the layout lives until the process ends.
SourceScript custom_source(LayoutTable table, std::string id);

// What each current-source call answers.
void set_current_keyboard_input_source(SourceScript script);
void set_current_keyboard_layout_input_source(SourceScript script);
void set_current_ascii_capable_input_source(SourceScript script);
// All three current sources at once.
void select_layout(const SourceScript& script);

void set_keyboard_type(std::uint8_t type);

// Back to the start: the US layout current for all three calls, keyboard type 40 (ANSI),
// counters at 0.
void reset();

// UCKeyTranslate calls since the last reset.
std::size_t translate_calls();
// Input sources handed out and not yet released.
std::size_t live_input_sources();

}  // namespace sim

}  // namespace os::tis

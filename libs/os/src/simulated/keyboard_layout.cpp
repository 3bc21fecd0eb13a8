#include "os/keyboard_layout.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>

namespace os::tis {

struct UCKeyboardLayout {
  sim::LayoutTable table;
};

struct InputSource {
  std::atomic<int> refs{1};
  sim::SourceScript script;
};

namespace {

// What the keys outside the letter rows type, the same on every built-in layout: control
// characters for Return, Tab, Delete, Escape, the function and navigation keys and the
// arrows, digits and operators on the keypad.
void add_common_keys(sim::LayoutTable& t) {
  const std::pair<std::uint16_t, char16_t> keys[] = {
      {0x33, 0x08}, {0x34, 0x03}, {0x35, 0x1B}, {0x40, 0x10}, {0x41, u'.'}, {0x43, u'*'},  {0x45, u'+'},
      {0x47, 0x1B}, {0x4B, u'/'}, {0x4C, 0x03}, {0x4E, u'-'}, {0x4F, 0x10}, {0x50, 0x10},  {0x51, u'='},
      {0x52, u'0'}, {0x53, u'1'}, {0x54, u'2'}, {0x55, u'3'}, {0x56, u'4'}, {0x57, u'5'},  {0x58, u'6'},
      {0x59, u'7'}, {0x5A, 0x10}, {0x5B, u'8'}, {0x5C, u'9'}, {0x60, 0x10}, {0x61, 0x10},  {0x62, 0x10},
      {0x63, 0x10}, {0x64, 0x10}, {0x65, 0x10}, {0x67, 0x10}, {0x69, 0x10}, {0x6A, 0x10},  {0x6B, 0x10},
      {0x6D, 0x10}, {0x6F, 0x10}, {0x71, 0x10}, {0x72, 0x05}, {0x73, 0x01}, {0x74, 0x0B},  {0x75, 0x7F},
      {0x76, 0x10}, {0x77, 0x04}, {0x78, 0x10}, {0x79, 0x0C}, {0x7A, 0x10}, {0x7B, 0x1C},  {0x7C, 0x1D},
      {0x7D, 0x1F}, {0x7E, 0x1E},
  };
  for (auto [code, c] : keys) t.keys[code] = std::u16string(1, c);
}

// A layout whose key codes 0x00 to 0x32 type the characters of `rows` in order; U+0000
// marks a key that types nothing by itself (a dead key).
template <std::size_t N>
sim::LayoutTable layout_of_rows(const char16_t (&literal)[N]) {
  static_assert(N - 1 == 0x33, "one character per key code 0x00 to 0x32");
  const std::u16string_view rows(literal, N - 1);
  sim::LayoutTable t;
  for (std::size_t code = 0; code < rows.size(); ++code) {
    if (rows[code] != 0) t.keys[static_cast<std::uint16_t>(code)] = std::u16string(1, rows[code]);
  }
  add_common_keys(t);
  return t;
}

const UCKeyboardLayout& us_layout() {
  static const UCKeyboardLayout l{layout_of_rows(u"asdfhgzxcv\u00a7bqweryt123465=97-80]ou[ip\rlj'k;\\,/nm.\t `")};
  return l;
}

const UCKeyboardLayout& french_layout() {
  static const UCKeyboardLayout l = [] {
    UCKeyboardLayout f{layout_of_rows(
        u"qsdfhgwxcv@bazeryt&\u00e9\"'\u00a7(-\u00e7\u00e8)!\u00e0$ou\0ip\rlj\u00f9km\0;=n,:\t <")};
    f.table.dead_keys[0x21] = {u'^', {{u'a', u'\u00e2'}, {u'e', u'\u00ea'}, {u'i', u'\u00ee'},
                                      {u'o', u'\u00f4'}, {u'u', u'\u00fb'}, {u' ', u'^'}}};
    f.table.dead_keys[0x2A] = {u'`', {{u'a', u'\u00e0'}, {u'e', u'\u00e8'}, {u'i', u'\u00ec'},
                                      {u'o', u'\u00f2'}, {u'u', u'\u00f9'}, {u' ', u'`'}}};
    return f;
  }();
  return l;
}

const UCKeyboardLayout& russian_layout() {
  static const UCKeyboardLayout l{layout_of_rows(
      u"\u0444\u044b\u0432\u0430\u0440\u043f\u044f\u0447\u0441\u043c>\u0438\u0439\u0446\u0443\u043a\u043d\u0435"
      u"123465=97-80\u044a\u0449\u0433\u0445\u0448\u0437\r\u0434\u043e\u044d\u043b\u0436\u0451\u0431/\u0442\u044c"
      u"\u044e\t ]")};
  return l;
}

sim::SourceScript source_of(const UCKeyboardLayout& layout, std::string id) {
  sim::SourceScript s;
  s.layout = &layout;
  s.id = std::move(id);
  return s;
}

struct Sources {
  std::mutex mu;
  sim::SourceScript keyboard = sim::us_source();
  sim::SourceScript keyboard_layout = sim::us_source();
  sim::SourceScript ascii_capable = sim::us_source();
  std::uint8_t keyboard_type = 40;
  std::deque<UCKeyboardLayout> custom;  // stable addresses
  std::atomic<std::size_t> translate_calls{0};
  std::atomic<std::size_t> live{0};
};

Sources& sources() {
  static Sources s;
  return s;
}

TISInputSourceRef copy_source(sim::SourceScript Sources::*which) {
  auto& s = sources();
  std::lock_guard lock(s.mu);
  const sim::SourceScript& script = s.*which;
  if (!script.present) return nullptr;
  auto* src = new InputSource;
  src->script = script;
  s.live.fetch_add(1);
  return src;
}

}  // namespace

TISInputSourceRef TISCopyCurrentKeyboardInputSource() { return copy_source(&Sources::keyboard); }
TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource() { return copy_source(&Sources::keyboard_layout); }
TISInputSourceRef TISCopyCurrentASCIICapableKeyboardLayoutInputSource() {
  return copy_source(&Sources::ascii_capable);
}

void CFRelease(TISInputSourceRef source) {
  if (source && source->refs.fetch_sub(1) == 1) {
    delete source;
    sources().live.fetch_sub(1);
  }
}

bool TISGetUnicodeKeyLayoutData(TISInputSourceRef source, const UCKeyboardLayout** bytes) {
  if (!source->script.has_layout_data) return false;
  *bytes = source->script.layout;
  return true;
}

bool TISGetInputSourceID(TISInputSourceRef source, char* buffer, std::size_t size) {
  const auto& id = source->script.id;
  if (!id || id->size() + 1 > size) return false;
  std::memcpy(buffer, id->data(), id->size());
  buffer[id->size()] = '\0';
  return true;
}

std::uint8_t LMGetKbdType() {
  auto& s = sources();
  std::lock_guard lock(s.mu);
  return s.keyboard_type;
}

OSStatus UCKeyTranslate(const UCKeyboardLayout* layout, std::uint16_t key_code, std::uint16_t key_action,
                        std::uint32_t /*modifier_key_state*/, std::uint32_t /*keyboard_type*/,
                        std::uint32_t key_translate_options, std::uint32_t* dead_key_state,
                        std::size_t max_string_length, std::size_t* actual_string_length, UniChar* unicode_string) {
  sources().translate_calls.fetch_add(1);
  if (!actual_string_length) return paramErr;
  *actual_string_length = 0;
  if (!layout || !dead_key_state) return paramErr;
  if (key_action == kUCKeyActionUp || key_code > 127) return noErr;
  const auto& t = layout->table;
  const bool dead_keys_wait = (key_translate_options & kUCKeyTranslateNoDeadKeysMask) == 0;

  std::u16string typed;
  auto dead = t.dead_keys.find(key_code);
  if (dead != t.dead_keys.end()) {
    if (dead_keys_wait && *dead_key_state == 0) {
      *dead_key_state = key_code + 1u;
      return noErr;
    }
    typed = std::u16string(1, dead->second.accent);
  } else {
    auto key = t.keys.find(key_code);
    if (key == t.keys.end() || key->second.empty()) return noErr;
    typed = key->second;
  }
  if (dead_keys_wait && *dead_key_state != 0) {
    auto pending = t.dead_keys.find(static_cast<std::uint16_t>(*dead_key_state - 1));
    *dead_key_state = 0;
    if (pending != t.dead_keys.end()) {
      auto composed = typed.size() == 1 ? pending->second.composes.find(typed[0]) : pending->second.composes.end();
      if (composed != pending->second.composes.end()) {
        typed = std::u16string(1, composed->second);
      } else {
        typed.insert(typed.begin(), pending->second.accent);
      }
    }
  }
  const std::size_t n = std::min(typed.size(), max_string_length);
  if (n > 0) std::memcpy(unicode_string, typed.data(), n * sizeof(UniChar));
  *actual_string_length = n;
  return noErr;
}

namespace sim {

SourceScript us_source() { return source_of(us_layout(), "com.apple.keylayout.US"); }
SourceScript french_source() { return source_of(french_layout(), "com.apple.keylayout.French"); }
SourceScript russian_source() { return source_of(russian_layout(), "com.apple.keylayout.Russian"); }

SourceScript custom_source(LayoutTable table, std::string id) {
  auto& s = sources();
  std::lock_guard lock(s.mu);
  s.custom.push_back(UCKeyboardLayout{std::move(table)});
  return source_of(s.custom.back(), std::move(id));
}

void set_current_keyboard_input_source(SourceScript script) {
  auto& s = sources();
  std::lock_guard lock(s.mu);
  s.keyboard = std::move(script);
}

void set_current_keyboard_layout_input_source(SourceScript script) {
  auto& s = sources();
  std::lock_guard lock(s.mu);
  s.keyboard_layout = std::move(script);
}

void set_current_ascii_capable_input_source(SourceScript script) {
  auto& s = sources();
  std::lock_guard lock(s.mu);
  s.ascii_capable = std::move(script);
}

void select_layout(const SourceScript& script) {
  auto& s = sources();
  std::lock_guard lock(s.mu);
  s.keyboard = s.keyboard_layout = s.ascii_capable = script;
}

void set_keyboard_type(std::uint8_t type) {
  auto& s = sources();
  std::lock_guard lock(s.mu);
  s.keyboard_type = type;
}

void reset() {
  auto& s = sources();
  std::lock_guard lock(s.mu);
  s.keyboard = s.keyboard_layout = s.ascii_capable = us_source();
  s.keyboard_type = 40;
  s.translate_calls = 0;
}

std::size_t translate_calls() { return sources().translate_calls.load(); }
std::size_t live_input_sources() { return sources().live.load(); }

}  // namespace sim

}  // namespace os::tis

#include "server/input_service.h"

#include <array>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "base/log.h"
#include "tapvane/macos/macos_impl.h"
#include "tapvane/simulate.h"

namespace libvantrel::server::input_service {

namespace {

constexpr std::string_view TARGET = "libvantrel::server::input_service";
constexpr std::uint64_t FIRST_CHAR_CODE = 9999;

std::atomic<Instant (*)()> g_clock{nullptr};

Instant now() {
  auto clock = g_clock.load();
  return clock ? clock() : std::chrono::steady_clock::now();
}

bool is_scalar_value(std::uint32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// The key a control-key record stands for, if any.
std::optional<tapvane::Key> control_key(std::uint64_t code) {
  if (code < FIRST_CHAR_CODE) {
    auto it = CONTROL_KEY_MAP().find(code);
    if (it == CONTROL_KEY_MAP().end()) return std::nullopt;
    return it->second;
  }
  const auto c = static_cast<std::uint32_t>(code - FIRST_CHAR_CODE);
  return tapvane::Key::character(is_scalar_value(c) ? c : 0);
}

void post_key_up(const tapvane::Key& key) {
  namespace impl = tapvane::macos::macos_impl;
  auto& shared = impl::INPUT_SIMULATOR();
  std::lock_guard lock(shared.mutex);
  auto& simulator = shared.simulator;
  const std::uint16_t code = impl::keycode_for_key(simulator, key);
  if (!simulator.event_source) return;
  if (auto event = os::cg::CGEventCreateKeyboardEvent(simulator.event_source, code, false)) {
    impl::post_input_event(simulator.flags, simulator.preserve_event_flags, event, code);
  }
}

}  // namespace

std::size_t KeyRecordHash::operator()(const KeyRecord& k) const noexcept {
  std::size_t h = std::hash<std::uint64_t>{}(k.code);
  h ^= (static_cast<std::size_t>(k.kind) << 1 | static_cast<std::size_t>(k.platform) << 8) + 0x9e3779b97f4a7c15ULL +
       (h << 6) + (h >> 2);
  return h;
}

KeyDownTimes& KEY_DOWN_TIMES() {
  static KeyDownTimes times;
  return times;
}

const std::unordered_map<std::uint64_t, tapvane::Key>& CONTROL_KEY_MAP() {
  using tapvane::KeyName;
  static const std::unordered_map<std::uint64_t, tapvane::Key> map = [] {
    // Numbers 1 to 75 in order.
    constexpr std::array<KeyName, 75> keys{
        KeyName::Alt,         KeyName::Backspace,  KeyName::CapsLock,     KeyName::Control,   KeyName::Delete,
        KeyName::DownArrow,   KeyName::End,        KeyName::Escape,       KeyName::F1,        KeyName::F10,
        KeyName::F11,         KeyName::F12,        KeyName::F2,           KeyName::F3,        KeyName::F4,
        KeyName::F5,          KeyName::F6,         KeyName::F7,           KeyName::F8,        KeyName::F9,
        KeyName::Home,        KeyName::LeftArrow,  KeyName::Meta,         KeyName::Option,    KeyName::PageDown,
        KeyName::PageUp,      KeyName::Return,     KeyName::RightArrow,   KeyName::Shift,     KeyName::Space,
        KeyName::Tab,         KeyName::UpArrow,    KeyName::Numpad0,      KeyName::Numpad1,   KeyName::Numpad2,
        KeyName::Numpad3,     KeyName::Numpad4,    KeyName::Numpad5,      KeyName::Numpad6,   KeyName::Numpad7,
        KeyName::Numpad8,     KeyName::Numpad9,    KeyName::Cancel,       KeyName::Clear,     KeyName::Alt,
        KeyName::Pause,       KeyName::Kana,       KeyName::Hangul,       KeyName::Junja,     KeyName::Final,
        KeyName::Hanja,       KeyName::Kanji,      KeyName::Convert,      KeyName::Select,    KeyName::Print,
        KeyName::Execute,     KeyName::Snapshot,   KeyName::Insert,       KeyName::Help,      KeyName::Sleep,
        KeyName::Separator,   KeyName::Scroll,     KeyName::NumLock,      KeyName::RWin,      KeyName::Apps,
        KeyName::Multiply,    KeyName::Add,        KeyName::Subtract,     KeyName::Decimal,   KeyName::Divide,
        KeyName::Equals,      KeyName::NumpadEnter, KeyName::RightShift,  KeyName::RightControl, KeyName::RightAlt,
    };
    std::unordered_map<std::uint64_t, tapvane::Key> m;
    for (std::size_t i = 0; i < keys.size(); ++i) m.emplace(i + 1, tapvane::Key(keys[i]));
    return m;
  }();
  return map;
}

os::dispatch::dispatch_queue_t MAIN_DISPATCH_QUEUE() {
  static const os::dispatch::dispatch_queue_t queue = [] {
    auto q = os::dispatch::dispatch_get_main_queue();
    os::dispatch::dispatch_retain(q);
    return q;
  }();
  return queue;
}

void record_key_state(const KeyRecord& key, bool down) {
  auto& times = KEY_DOWN_TIMES();
  std::lock_guard lock(times.mutex);
  if (down) {
    times.map.insert_or_assign(key, now());
  } else {
    times.map.erase(key);
  }
}

void release_stuck_keys(bool at_exit) {
  std::vector<std::pair<KeyRecord, Instant>> held;
  {
    auto& times = KEY_DOWN_TIMES();
    std::lock_guard lock(times.mutex);
    if (times.map.empty()) return;
    held.assign(times.map.begin(), times.map.end());
  }
  for (const auto& [key, pressed] : held) {
    if (!at_exit) {
      const Instant t = now();
      const auto held_for = pressed > t ? Instant::duration::zero() : t - pressed;
      const auto held_ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(held_for).count());
      if (held_ms < STUCK_KEY_TIMEOUT_MS) continue;
    }
    record_key_state(key, false);
    os::dispatch::dispatch_async_f(MAIN_DISPATCH_QUEUE(), new KeyRecord(key), release_key_on_main_queue);
  }
}

void release_key_on_main_queue(void* record) {
  const std::unique_ptr<KeyRecord> key(static_cast<KeyRecord*>(record));
  if (key->kind == KeyRecord::Kind::Raw) {
    namespace simulate = tapvane::simulate;
    simulate::post_key_event(simulate::sim_event::KeyUp{
        simulate::SimKey::of_platform(key->platform, static_cast<std::uint16_t>(key->code))});
    return;
  }
  auto released = control_key(key->code);
  if (!released) return;
  post_key_up(*released);
  LOG_DEBUG(TARGET, "Fixed {} timeout", tapvane::key_debug_text(*released));
}

std::atomic<bool>& KEYS_FIXED_AT_EXIT() {
  static std::atomic<bool> fixed{false};
  return fixed;
}

void fix_key_down_timeout_at_exit() {
  if (KEYS_FIXED_AT_EXIT().exchange(true)) return;
  release_stuck_keys(true);
  LOG_INFO(TARGET, "fix_key_down_timeout_at_exit");
}

namespace detail {
void set_clock_for_test(Instant (*clock)()) { g_clock.store(clock); }
}  // namespace detail

}  // namespace libvantrel::server::input_service

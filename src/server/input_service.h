// Keys that remote input holds down, and their release when they were left pressed (a lost
// key-up, a dropped connection).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "os/main_queue.h"
#include "tapvane/key.h"

namespace libvantrel::server::input_service {

// One held key.
struct KeyRecord {
  enum class Kind : std::uint8_t {
    Raw = 0,      // a raw key code of a platform; released through the event synthesiser
    Control = 1,  // 1 to 9998: a control-key number; 9999 and above: 9999 + a character
  };
  Kind kind = Kind::Raw;
  std::uint16_t platform = 0;  // Raw only
  std::uint64_t code = 0;      // Raw: the 16-bit code; Control: the number

  static constexpr KeyRecord raw(std::uint16_t platform, std::uint16_t code) {
    return KeyRecord{Kind::Raw, platform, code};
  }
  static constexpr KeyRecord control(std::uint64_t code) { return KeyRecord{Kind::Control, 0, code}; }

  friend bool operator==(const KeyRecord&, const KeyRecord&) = default;
};

struct KeyRecordHash {
  std::size_t operator()(const KeyRecord& k) const noexcept;
};

using Instant = std::chrono::steady_clock::time_point;

// When each held key went down (monotonic clock).
struct KeyDownTimes {
  std::mutex mutex;
  std::unordered_map<KeyRecord, Instant, KeyRecordHash> map;
};
KeyDownTimes& KEY_DOWN_TIMES();

// A key held at least this long counts as stuck.
inline constexpr std::uint64_t STUCK_KEY_TIMEOUT_MS = 360000;

// Control-key number -> key, 75 fixed pairs (45 is Alt, like 1).
const std::unordered_map<std::uint64_t, tapvane::Key>& CONTROL_KEY_MAP();

// The main dispatch queue (retained once), on which the releases are queued.
os::dispatch::dispatch_queue_t MAIN_DISPATCH_QUEUE();

// Down: remembers `key` as pressed now (replacing an earlier instant). Up: forgets it.
void record_key_state(const KeyRecord& key, bool down);

// Walks a copy of KEY_DOWN_TIMES; takes every key when `at_exit`, else the keys held at
// least STUCK_KEY_TIMEOUT_MS; forgets each taken key at once and queues its key-up on
// MAIN_DISPATCH_QUEUE. Returns without waiting for the queued work.
void release_stuck_keys(bool at_exit);

// The queued work item: takes over `record` (a heap KeyRecord) and posts its key-up. A raw
// key goes to the event synthesiser as a key-up of platform and code; a control key
// becomes its CONTROL_KEY_MAP entry (none: nothing more happens), a character key
// Layout(character), U+0000 standing in for a value that is no character; its key-up is
// made from the input simulator's source and posted marked, and debug
// "Fixed <key> timeout" is logged.
void release_key_on_main_queue(void* record);

// Set by the first fix_key_down_timeout_at_exit of the process.
std::atomic<bool>& KEYS_FIXED_AT_EXIT();

// Once per process (the first call takes KEYS_FIXED_AT_EXIT with one atomic swap; later calls
// return at once): release_stuck_keys(true), then info "fix_key_down_timeout_at_exit".
void fix_key_down_timeout_at_exit();

namespace detail {
// Tests only: the clock KEY_DOWN_TIMES and the walk use (null: the steady clock).
void set_clock_for_test(Instant (*now)());
}  // namespace detail

}  // namespace libvantrel::server::input_service

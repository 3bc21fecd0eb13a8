// Trusted peer devices: the list kept encrypted (as its JSON text) in the `trusted_devices`
// field of CONFIG2, served decoded from the process-wide TRUSTED_DEVICES_CACHE.
//
// The operations on the list are static members of Config (config.h), implemented in
// trusted_devices.cpp:
//   Config::get_trusted_devices()        the list (a copy); the first successful read decrypts
//                                        the stored text, drops expired entries (storing the
//                                        rest when any was dropped) and fills the cache
//   Config::get_trusted_devices_json()   trusted_devices_to_json of that list
//   Config::set_trusted_devices(list)    drops expired entries, then stores the rest (always,
//                                        even unchanged) and fills the cache; a JSON text over
//                                        TRUSTED_DEVICES_MAX_BYTES is refused with the error log
//                                        "Trusted devices too large: <bytes>"
//   Config::remove_trusted_devices(ids)  drops the entries whose hwid equals one of `ids` byte
//                                        for byte and sets the rest, even when none matched
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zeb_common::config {

struct TrustedDevice {
  std::vector<std::uint8_t> hwid;  // opaque; the key by which entries are removed
  std::int64_t time = 0;           // when trusted, milliseconds since the Unix epoch
  std::string id;
  std::string name;
  std::string platform;

  friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

// 90 days in milliseconds.
inline constexpr std::int64_t TRUSTED_DEVICE_LIFETIME_MS = 7776000000;
// The longest JSON text of the list that is stored.
inline constexpr std::size_t TRUSTED_DEVICES_MAX_BYTES = 1048576;

// Expired when `time` + 90 days is before `now_ms`; an entry exactly 90 days old stays.
// Defined for every stored time (no overflow) and every now_ms >= 0.
bool trusted_device_expired(const TrustedDevice& device, std::int64_t now_ms);

// Milliseconds since the Unix epoch of the wall clock, 0 for a time before the epoch.
std::int64_t trusted_devices_now_ms();

// Compact JSON: [{"hwid":[1,2],"time":-5,"id":"..","name":"..","platform":".."},...].
// Texts are escaped the standard way (quote, backslash, control characters); ill-formed
// UTF-8 in them is written as U+FFFD so the text is always valid JSON.
std::string trusted_devices_to_json(const std::vector<TrustedDevice>& devices);

// Reads the JSON list: blanks between tokens, only blanks after the closing "]". Each element
// is an object with the five keys in any order (other keys skipped, a key twice or missing is
// an error) or an array of exactly five values in the written order. "hwid" is an array of
// integers 0 to 255 or a string (its UTF-8 bytes); "time" an integer within 64 bits signed;
// the texts strings. Anything else fails the whole text. Never throws.
Result<std::vector<TrustedDevice>> trusted_devices_from_json(std::string_view text);

// The decoded list and whether it is loaded; when loaded it is served without reading
// CONFIG2. `generation` counts every change of the stored text made while this process runs,
// so a reader that decrypted an older text never fills the cache with it.
struct TrustedDevicesCache {
  mutable std::shared_mutex mutex;
  std::vector<TrustedDevice> list;
  bool loaded = false;
  std::uint64_t generation = 0;
};
TrustedDevicesCache& TRUSTED_DEVICES_CACHE();

// Marks the cache not loaded, so the next read decrypts the stored text again. Called with
// CONFIG2's write lock held, after its `trusted_devices` was replaced (lock order: CONFIG2
// before the cache).
void invalidate_trusted_devices_cache();

namespace detail {
// Test hooks: the wall clock of the expiry rule (nullptr restores the system clock); a call
// made by Config::get_trusted_devices right after it copied the stored text, before it
// decrypts it (nullptr for none); and forgetting the cache.
void set_trusted_devices_clock_for_test(std::function<std::chrono::system_clock::time_point()> clock);
void set_trusted_devices_read_hook_for_test(std::function<void()> hook);
void reset_trusted_devices_cache_for_test();
}  // namespace detail

}  // namespace zeb_common::config

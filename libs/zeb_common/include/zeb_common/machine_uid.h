// The machine id that keys the encryption of stored secrets: the platform UUID (on this
// system the machine id file of the OS layer, see os/machine_id.h), cached once read in the
// set-once cell MACHINE_UID. When it cannot be read, the key pair's public key stands in for
// that one call (never cached).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zeb_common {

// The platform UUID text. An unreadable or empty id is an error (its text goes to the log).
Result<std::string> read_platform_uuid();

// Runs once per process, on the first get_machine_uid(): up to 16 reads when the effective
// user is "root", else 8, each failure logged as "Failed to get machine uid in macOS retry
// #<i>: <error>" and followed by a 50 ms sleep. Fills MACHINE_UID on success.
void machine_uid_retry_init();

// The machine id: MACHINE_UID when set; else one more read (cached on success); else the
// public key of the key pair (see KeyPairSource), logging "Failed to get machine uid: <error>"
// at most 30 times per process. Empty only when no key-pair source is registered either.
std::vector<std::uint8_t> get_machine_uid();

// A copy of MACHINE_UID, if it was filled.
std::optional<std::string> machine_uid_cached();

// Where the key-pair fallbacks get their public keys. The identity module registers it (with
// Config::get_key_pair and the KEY_PAIR cache) before the first seal or open of a stored
// value; until then both fallbacks find no key.
struct KeyPairSource {
  // The public key of Config::get_key_pair(): may create and save a new pair. Used by
  // get_machine_uid() when no platform UUID can be read.
  std::function<std::vector<std::uint8_t>()> current_public_key;
  // The public key of the KEY_PAIR cache, else of the pair stored in the identity file
  // (Config::load; the cache is filled when the stored secret key is not empty); never
  // creates a pair. std::nullopt when there is none. Used when opening a value fails under
  // the machine key.
  std::function<std::optional<std::vector<std::uint8_t>>()> stored_public_key;
};
void set_key_pair_source(KeyPairSource source);
// The registered source (empty functions when none).
KeyPairSource key_pair_source();

namespace detail {
// Test hooks: the pause between retries, and forgetting MACHINE_UID, the run-once state and
// the failure-log counter.
void set_machine_uid_sleep_for_test(std::function<void(std::chrono::milliseconds)> sleep);
void reset_machine_uid_for_test();
}  // namespace detail

}  // namespace zeb_common

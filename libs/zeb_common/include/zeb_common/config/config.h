// The identity record: device id, permanent-password storage, key pair and
// key confirmation, kept process-wide in CONFIG and stored in the settings
// file with the empty suffix.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "zeb_common/config/types.h"

namespace zeb_common::config {

// Defined in zeb_common/config/config2.h; include that header to call
// Config::get_socks / Config::set_socks.
struct Socks5Server;
// Defined in zeb_common/config/trusted_devices.h; include it to call the trusted-device
// operations.
struct TrustedDevice;

// The Ed25519 key pair, libsodium layout: a 64-byte secret key (seed followed
// by the public key) and a 32-byte public key. A pair read from a file or a
// peer is kept as it came, whatever its lengths; only a generated pair is
// guaranteed to have them. In the file: an array of two arrays of integers,
// the secret key first.
struct KeyPair {
    std::vector<std::uint8_t> secret_key;
    std::vector<std::uint8_t> public_key;

    bool operator==(const KeyPair&) const = default;
};

// The identity record. Fields in declaration order; in memory `id` is plain and
// `password` may hold a plain or an older encrypted value; only the stored copy
// is encrypted.
struct Config {
    std::string id;
    std::string enc_id;
    std::string password;
    std::string salt;
    KeyPair key_pair;
    bool key_confirmed = false;
    std::map<std::string, bool> keys_confirmed;

    // Field by field: texts and key bytes exactly, keys_confirmed entry by entry.
    bool operator==(const Config& other) const = default;

    // "Config { id: ..., ... }" with password, salt and the secret key masked.
    // Safe to log.
    std::string debug_string() const;

    // Reads the identity file; a missing file gives the default record
    // silently, any other failure gives the default record and one error line.
    // Logs the result at trace level (masked). Does not touch CONFIG.
    static Config load();

    // Writes `c` (not changed) to the identity file: password storage validated
    // first (an invalid one is written empty together with the salt), a plain
    // password sealed reusing the stored ciphertext when unchanged, `enc_id`
    // rewritten from `id` unless it already decrypts to it, `id` never written.
    // Failures are logged, not returned. Callers storing CONFIG hold its write
    // lock.
    static void store(const Config& c);

    // Copy of the CONFIG record.
    static Config get();

    // Replaces CONFIG with `c` and stores it unless equal to the current
    // record; returns whether it was replaced (true even if the store failed).
    // Afterwards drops the KEY_PAIR cache when it holds a different pair.
    static bool set(Config c);

    // The device id; when CONFIG has none, one generate_id attempt, set through
    // set_id. Empty when no id could be made.
    static std::string get_id();
    // Replaces and stores the id when it differs; `enc_id` in memory is kept.
    static void set_id(std::string id);

    static bool get_key_confirmed();
    // On a change: sets the flag (false also empties keys_confirmed) and stores.
    static void set_key_confirmed(bool v);

    // The cached key pair; on first need loaded from the identity file or, when
    // the file has none (empty secret key), generated and saved on a detached
    // thread. Two concurrent first callers get the same pair.
    static KeyPair get_key_pair();
    // Replaces CONFIG's key pair and stores it, always.
    static void set_key_pair(KeyPair pair);

    // Proxy settings in effect: the override layer's "proxy-url" (with
    // "proxy-username"/"proxy-password") when the key is there, else the
    // stored Config2 socks, else the default layer's; absent when none.
    static std::optional<Socks5Server> get_socks();
    // Ignored while the override layer has "proxy-url"; otherwise stores the
    // value in Config2 when it differs from what is stored (and, with nothing
    // stored, from the default layer's three keys).
    static void set_socks(std::optional<Socks5Server> socks);

    // Option layers (override, Config2 options, default).
    static std::string get_option(std::string_view key);
    static void set_option(std::string key, std::string value);
    static OptionMap get_options();
    static void set_options(OptionMap options);

    // Fields of CONFIG2. The setters store the record only when the value differs.
    static std::int32_t get_nat_type();
    static void set_nat_type(std::int32_t nat_type);
    // The stored serial when it is 4 or more, else 3.
    static std::int32_t get_serial();
    static void set_serial(std::int32_t serial);

    // Trusted devices; see trusted_devices.h.
    static std::vector<TrustedDevice> get_trusted_devices();
    static std::string get_trusted_devices_json();
    static void set_trusted_devices(std::vector<TrustedDevice> devices);
    static void remove_trusted_devices(const std::vector<std::vector<std::uint8_t>>& hwids);

    // Permanent password, salt and unlock pin; see passwords.h.
    //
    // False when changing is disabled or the storage could not be computed; true when the
    // permanent password now is `password`. A non-empty password is stored in the hash form
    // (a salt is made first when there is none); the empty text clears it. Every write also
    // clears the trusted devices. Setting the usable preset password while none is stored
    // changes nothing.
    static bool set_permanent_password(std::string_view password);
    // Copies of CONFIG's `password` storage and `salt`.
    static std::pair<std::string, std::string> get_permanent_password_storage_and_salt();
    // A usable password is stored, or none is and the preset one is usable.
    static bool is_permanent_password_set();
    // None is stored and the preset password is usable.
    static bool is_permanent_password_preset();
    // The salt; when empty, a new 32-character one is offered to set_salt and returned.
    static std::string get_salt();
    // Replaces and stores the salt when it differs, unless a hash-form password is stored
    // with a non-empty salt (refused with an error log: the digest would no longer match).
    static void set_salt(std::string salt);
    // The pin of CONFIG2; empty while "disable-unlock-pin" is on.
    static std::string get_unlock_pin();
    // Ignored while "disable-unlock-pin" is on; else stored when it differs.
    static void set_unlock_pin(std::string pin);
};

// The process-wide identity record. The first access runs the first-use
// initialisation once (other threads wait): load, validate the password
// storage, recover the id from `enc_id`, migrate a plain `id`, or make a new
// id and store. Readers hold `mutex` shared; writers hold it exclusively and
// store while holding it. Lock order: CONFIG before CONFIG2.
Shared<Config>& CONFIG();

// The process-wide key-pair cache. Filled by Config::get_key_pair and by the
// decryption fallback, emptied by Config::set when the stored pair changes.
// Never held while a record lock is taken.
struct KeyPairCache {
    std::mutex mutex;
    std::optional<KeyPair> value;
};
KeyPairCache& KEY_PAIR();

// The proxy settings of one option map: present exactly when it has the key
// "proxy-url" (any value, the empty one included), with "proxy-username" and
// "proxy-password" or empty texts.
std::optional<Socks5Server> socks_from_settings(const OptionMap& settings);

// Same entry count and every key present in the other with the same flag.
bool key_confirmed_maps_equal(const std::map<std::string, bool>& a,
                              const std::map<std::string, bool>& b);

// Reads the identity record from the text of its file by the lenient rules of Config::load
// (each field falls back to its default on its own); errors are those of the whole file (bad
// UTF-8, a TOML syntax error, a key given twice).
Result<Config> config_from_toml_text(std::string_view text);
// The TOML file text of a record exactly as given: `id` left out, nothing validated or
// encrypted (Config::store does that before it writes).
std::string config_to_toml_text(const Config& record);

namespace detail {
// Test hooks. reset_for_test drops CONFIG (the next access runs the first-use
// initialisation again, e.g. under a new HOME) and empties the KEY_PAIR cache,
// after waiting for pending key-pair saves. wait_key_pair_saves_for_test
// blocks until every detached key-pair save started so far has finished.
void reset_for_test();
void wait_key_pair_saves_for_test();
}  // namespace detail

}  // namespace zeb_common::config

#include "zeb_common/config/passwords.h"

#include <sodium.h>

#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "zeb_common/config/config.h"
#include "zeb_common/config/options.h"
#include "zeb_common/config/permanent_password.h"
#include "zeb_common/config/trusted_devices.h"
#include "base/log.h"
#include "zeb_common/password_security.h"

namespace zeb_common::config {

namespace ps = zeb_common::password_security;
namespace pp = zeb_common::config::permanent_password;

namespace {

constexpr std::string_view kTarget = "zeb_common::config";

bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Whether `password` is the preset password: byte for byte without a preset salt; with one,
// the preset is "00" + base64 of the 32-byte digest of `password` and that salt.
bool matches_preset(std::string_view password, const std::string& preset, const std::string& preset_salt) {
  if (preset_salt.empty()) return same_bytes(password, preset);
  if (preset.size() < 2 || !preset.starts_with("00")) return false;
  auto digest = ps::base64_decode(std::string_view(preset).substr(2));
  if (!digest.has_value() || digest->size() != pp::Digest{}.size()) return false;
  pp::Digest mine = pp::hash_password_with_salt(password, preset_salt);
  const bool equal = sodium_memcmp(mine.data(), digest->data(), mine.size()) == 0;
  sodium_memzero(mine.data(), mine.size());
  return equal;
}

// The hash form of `password` with `salt`; nothing when the sealing fails.
std::optional<std::string> hash_storage(std::string_view password, std::string_view salt) {
  pp::Digest digest = pp::hash_password_with_salt(password, salt);
  std::string inner = "00" + ps::base64_encode(digest);
  sodium_memzero(digest.data(), digest.size());
  auto sealed = ps::machine_key_crypt({reinterpret_cast<const std::uint8_t*>(inner.data()), inner.size()}, true);
  sodium_memzero(inner.data(), inner.size());
  if (!sealed.has_value()) return std::nullopt;
  return "01" + ps::base64_encode(*sealed);
}

// A stored password that only makes sense with the salt it was hashed with.
bool is_hashed(std::string_view storage) {
  if (storage.size() < 2) return false;
  if (pp::parse_password_hash_storage(storage).has_value() || storage.starts_with("01")) return true;
  auto value = ps::decrypt_stored_value(storage);
  return !value.decrypted && !value.store;
}

}  // namespace

std::string random_string(std::size_t count, std::string_view alphabet) {
  std::string out;
  if (alphabet.empty()) return out;
  if (sodium_init() < 0) return out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t draw = 0;
    randombytes_buf(&draw, sizeof draw);
    out += alphabet[draw % alphabet.size()];
  }
  return out;
}

bool permanent_password_change_disabled() {
  return option_is_on(layer_value(BUILTIN_SETTINGS(), "disable-change-permanent-password"));
}

bool unlock_pin_disabled() { return option_is_on(layer_value(BUILTIN_SETTINGS(), "disable-unlock-pin")); }

bool Config::set_permanent_password(std::string_view password) {
  if (permanent_password_change_disabled()) return false;
  {
    auto [preset, preset_salt] = pp::get_preset_password_and_salt();
    if (!password.empty() && !preset.empty() && matches_preset(password, preset, preset_salt)) {
      auto& config = CONFIG();
      std::shared_lock lock(config.mutex);
      if (config.value.password.empty()) return true;
    }
  }
  auto& config = CONFIG();
  std::unique_lock lock(config.mutex);
  std::string storage;
  std::string salt = config.value.salt;
  if (!password.empty()) {
    if (salt.empty()) salt = random_string(SALT_LENGTH, SALT_ALPHABET);
    auto hashed = hash_storage(password, salt);
    if (!hashed.has_value()) {
      LOG_ERROR(kTarget, "Failed to compute permanent password storage; refusing update");
      return false;
    }
    storage = std::move(*hashed);
  }
  if (storage == config.value.password) return true;
  config.value.password = std::move(storage);
  config.value.salt = std::move(salt);
  Config::store(config.value);
  Config::set_trusted_devices({});
  return true;
}

std::pair<std::string, std::string> Config::get_permanent_password_storage_and_salt() {
  auto& config = CONFIG();
  std::shared_lock lock(config.mutex);
  return {config.value.password, config.value.salt};
}

bool Config::is_permanent_password_set() {
  auto [storage, salt] = get_permanent_password_storage_and_salt();
  if (!storage.empty()) return pp::classify_permanent_password_storage(storage, !salt.empty());
  return pp::preset_permanent_password_usable();
}

bool Config::is_permanent_password_preset() {
  if (!get_permanent_password_storage_and_salt().first.empty()) return false;
  return pp::preset_permanent_password_usable();
}

std::string Config::get_salt() {
  {
    auto& config = CONFIG();
    std::shared_lock lock(config.mutex);
    if (!config.value.salt.empty()) return config.value.salt;
  }
  std::string salt = random_string(SALT_LENGTH, SALT_ALPHABET);
  Config::set_salt(salt);
  return salt;
}

void Config::set_salt(std::string salt) {
  auto& config = CONFIG();
  std::unique_lock lock(config.mutex);
  if (salt == config.value.salt) return;
  if (is_hashed(config.value.password)) {
    if (!config.value.salt.empty()) {
      LOG_ERROR(kTarget, "Refusing to set salt because permanent password is hashed");
      return;
    }
    LOG_WARN(kTarget, "Salt is empty but permanent password is hashed and salt is empty");
  }
  config.value.salt = std::move(salt);
  Config::store(config.value);
}

}  // namespace zeb_common::config

namespace zeb_common::password_security {

std::string generate_temporary_password() {
  const std::string length_option = config::Config::get_option("temporary-password-length");
  const std::size_t length = length_option == "10" ? 10 : length_option == "8" ? 8 : 6;
  const bool numeric = config::option_is_on(config::Config::get_option("allow-numeric-one-time-password"));
  return config::random_string(length, numeric ? config::DIGIT_ALPHABET : config::SALT_ALPHABET);
}

config::Shared<std::string>& TEMPORARY_PASSWORD() {
  static auto* value = [] {
    auto* shared = new config::Shared<std::string>;
    shared->value = generate_temporary_password();
    return shared;
  }();
  return *value;
}

void update_temporary_password() {
  std::string fresh = generate_temporary_password();
  auto& shared = TEMPORARY_PASSWORD();
  std::unique_lock lock(shared.mutex);
  if (!shared.value.empty()) sodium_memzero(shared.value.data(), shared.value.size());
  shared.value = std::move(fresh);
}

std::string temporary_password() {
  auto& shared = TEMPORARY_PASSWORD();
  std::shared_lock lock(shared.mutex);
  return shared.value;
}

bool can_hide_cm() {
  using config::Config;
  return Config::get_option("approve-mode") == "password" &&
         Config::get_option("verification-method") == "use-permanent-password" &&
         config::option_is_on(Config::get_option("allow-hide-cm"));
}

}  // namespace zeb_common::password_security

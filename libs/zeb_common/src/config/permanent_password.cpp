#include "zeb_common/config/permanent_password.h"

#include <sodium.h>

#include <mutex>
#include <shared_mutex>
#include <span>

#include "zeb_common/config/options.h"
#include "base/log.h"
#include "zeb_common/password_security.h"
#include "base/utf8.h"

namespace zeb_common::config::permanent_password {

namespace ps = zeb_common::password_security;

namespace {
constexpr std::string_view kTarget = "zeb_common::config::permanent_password";
constexpr std::string_view kInvalidHashStorage = "Invalid permanent password encrypted hash storage";
constexpr std::string_view kSaltRequired = "Permanent password hash storage requires a non-empty salt";

// "00" + base64 of exactly 32 bytes.
std::optional<Digest> inner_digest(std::string_view inner) {
  if (inner.size() < 2 || !inner.starts_with("00")) return std::nullopt;
  auto bytes = ps::base64_decode(inner.substr(2));
  if (!bytes.has_value() || bytes->size() != Digest{}.size()) return std::nullopt;
  Digest d{};
  std::copy(bytes->begin(), bytes->end(), d.begin());
  return d;
}
}  // namespace

Digest hash_password_with_salt(std::string_view password, std::string_view salt) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(password.data()), password.size());
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(salt.data()), salt.size());
  Digest out{};
  crypto_hash_sha256_final(&state, out.data());
  sodium_memzero(&state, sizeof state);
  return out;
}

OpenedLayer decrypt_hash_storage_layer(std::string_view storage) {
  if (storage.size() >= 3 && storage.starts_with("01")) {
    if (auto sealed = ps::base64_decode(storage.substr(2)); sealed.has_value()) {
      if (auto opened = ps::machine_key_crypt(*sealed, false); opened.has_value()) {
        std::string_view raw(reinterpret_cast<const char*>(opened->data()), opened->size());
        return OpenedLayer{utf8::lossy(raw), true};
      }
    }
  }
  return OpenedLayer{std::string(storage), false};
}

std::optional<Digest> parse_password_hash_storage(std::string_view storage) {
  if (storage.size() < 2 || !storage.starts_with("01")) return std::nullopt;
  auto layer = decrypt_hash_storage_layer(storage);
  if (!layer.opened) return std::nullopt;
  return inner_digest(layer.text);
}

Result<> validate_permanent_password_storage(std::string& password, std::string_view salt) {
  if (password.size() <= 1) return {};
  if (password.starts_with("00")) {
    auto value = ps::decrypt_stored_value(password);
    if (value.decrypted) {
      password = std::move(value.text);
      return {};
    }
    if (value.store) return {};
    return fail(std::string(kInvalidHashStorage));
  }
  auto layer = decrypt_hash_storage_layer(password);
  if (!layer.opened) return {};
  if (salt.empty()) return fail(std::string(kSaltRequired));
  if (inner_digest(layer.text).has_value()) return {};
  return fail(std::string(kInvalidHashStorage));
}

bool classify_permanent_password_storage(std::string_view storage, bool salt_present) {
  if (storage.empty()) return false;
  if (storage.starts_with("01")) {
    if (auto layer = decrypt_hash_storage_layer(storage); layer.opened) {
      if (inner_digest(layer.text).has_value()) return salt_present;
      LOG_ERROR(kTarget, "Permanent password storage looks current but cannot be decoded as a hash");
      return false;
    }
  }
  if (storage.size() == 1) return true;
  auto value = ps::decrypt_stored_value(storage);
  if (value.decrypted || value.store) return true;
  LOG_ERROR(kTarget, "Permanent password storage looks encrypted but cannot be decrypted");
  return false;
}

std::pair<std::string, std::string> get_preset_password_and_salt() {
  const auto& preset = PRESET_SETTINGS();
  std::shared_lock lock(preset.mutex);
  auto value_of = [&](const char* key) {
    auto it = preset.value.find(key);
    return it == preset.value.end() ? std::string() : it->second;
  };
  return {value_of("password"), value_of("salt")};
}

bool preset_permanent_password_usable() {
  auto [password, salt] = get_preset_password_and_salt();
  if (password.empty()) return false;
  if (salt.empty()) return true;
  return inner_digest(password).has_value();
}

}  // namespace zeb_common::config::permanent_password

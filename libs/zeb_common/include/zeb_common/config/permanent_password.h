// Permanent-password storage forms of Config::password, told apart by their
// first two characters:
//   hash form       "01" + base64(machine_key_crypt("00" + base64(digest)))
//                   where digest = SHA-256(password bytes ++ salt bytes)
//   encrypted form  a stored string ("00" + base64 of a sealed blob) holding the
//                   plain password; the file form of a non-hash password
//   plain form      any other non-empty text (in memory only)
//   empty           no permanent password
// A hash form only means something together with the salt it was made with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace zeb_common::config::permanent_password {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the password's bytes immediately followed by the salt's bytes.
Digest hash_password_with_salt(std::string_view password, std::string_view salt);

struct OpenedLayer {
  std::string text;  // the opened content (invalid UTF-8 replaced), or a copy of the input
  bool opened = false;
};

// Opens the outer layer of the hash form: `storage` of at least 3 bytes starting
// with "01" whose rest is base64 that machine_key_crypt opens. Otherwise a copy
// of the input and false.
OpenedLayer decrypt_hash_storage_layer(std::string_view storage);

// The 32-byte digest of a hash form that opens on this machine; nothing for
// every other value.
std::optional<Digest> parse_password_hash_storage(std::string_view storage);

// Whether a record with this password storage and salt may be kept. May
// replace `password`: an encrypted form that opens becomes its plain text.
// Errors (never logged here): "Invalid permanent password encrypted hash
// storage" for a "00" value that looks encrypted but does not open, or a hash
// form whose content is not "00" + base64 of 32 bytes; "Permanent password
// hash storage requires a non-empty salt" for a hash form with an empty salt.
// A "01" value that does not open here counts as a plain password.
Result<> validate_permanent_password_storage(std::string& password, std::string_view salt);

// Whether `storage` holds a usable password: a hash form needs a salt; an
// undecodable hash form (logged "Permanent password storage looks current but
// cannot be decoded as a hash") and an encrypted form that does not open
// (logged "Permanent password storage looks encrypted but cannot be
// decrypted") are not usable; plain and opened values are.
bool classify_permanent_password_storage(std::string_view storage, bool salt_present);

// "password" and "salt" of PRESET_SETTINGS (empty when absent), read under
// its read lock.
std::pair<std::string, std::string> get_preset_password_and_salt();

// The preset password is usable when it is non-empty and, with a preset salt,
// is "00" + base64 of exactly 32 bytes; without a salt it is a plain password.
bool preset_permanent_password_usable();

}  // namespace zeb_common::config::permanent_password

// Machine-bound encryption of stored secrets and the stored-string form.
//
// Sealed blob: 0x01, a fresh 24-byte nonce, then crypto_secretbox_easy of the data under the
// machine key (the first 32 bytes of the machine id, zero-padded). The older form, the bare
// secret-box output under an all-zero nonce, is opened but never produced. Stored string:
// "00" + standard padded base64 of a sealed blob; the empty text is stored as itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zeb_common::password_security {

// Length limits (in characters) that the records apply.
inline constexpr std::size_t SHORT_SECRET_MAX_CHARS = 128;
inline constexpr std::size_t TRUSTED_DEVICES_MAX_CHARS = 1048576;

// Seals (`encrypt`) or opens `data` under the machine key. Opening tries the current form,
// then the older form, then the same two under the key built from the stored key pair's
// public key when that differs from the machine id. std::nullopt when nothing opens, or when
// sealing is impossible because no machine id is available at all.
std::optional<std::vector<std::uint8_t>> machine_key_crypt(std::span<const std::uint8_t> data, bool encrypt);

// "00" followed by two or more base64 characters that decode to 16 bytes or more.
bool looks_encrypted(std::string_view text);

// The stored form of `text`: "" for "", `text` unchanged for a value that already looks
// encrypted (logging "Duplicate encryption!"), "" for a text of more than `max_chars`
// characters, else "00" + base64 of the sealed blob. When sealing fails the secret is not
// written in the clear: an error is logged and "" returned.
std::string encrypt_value_for_storage(std::string_view text, std::size_t max_chars);

struct DecryptedValue {
  std::string text;        // the plain text, or the input when it did not decrypt
  bool decrypted = false;  // the input was a stored string this machine could open
  bool store = false;      // the input looked like plain text: store the record again
  friend bool operator==(const DecryptedValue&, const DecryptedValue&) = default;
};

// Opens a stored string. "" gives ("", false, false); an opened value gives its text (invalid
// UTF-8 replaced by U+FFFD), true, false; anything else its own copy, false, and store = not
// looks_encrypted(text).
DecryptedValue decrypt_stored_value(std::string_view text);

// Standard padded base64 (RFC 4648 section 4).
std::string base64_encode(std::span<const std::uint8_t> data);
// Strict decoding: canonical padding, zero leftover bits, no white space or other trailing
// characters; std::nullopt otherwise.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace zeb_common::password_security

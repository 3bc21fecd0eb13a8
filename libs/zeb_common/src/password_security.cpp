#include "zeb_common/password_security.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/log.h"
#include "zeb_common/machine_uid.h"
#include "base/utf8.h"

namespace zeb_common::password_security {

namespace {

constexpr std::string_view kTarget = "zeb_common::password_security";
constexpr std::uint8_t kVersion = 0x01;
constexpr std::size_t kNonce = crypto_secretbox_NONCEBYTES;  // 24
constexpr std::size_t kMac = crypto_secretbox_MACBYTES;      // 16
constexpr std::size_t kHeader = 1 + kNonce;

void ensure_sodium() {
  static const int ready = sodium_init();
  (void)ready;
}

// The first 32 bytes of `id`, zero-padded; wiped when it goes out of scope.
class SecretKey {
 public:
  explicit SecretKey(std::span<const std::uint8_t> id) {
    key_.fill(0);
    std::memcpy(key_.data(), id.data(), std::min(id.size(), key_.size()));
  }
  ~SecretKey() { sodium_memzero(key_.data(), key_.size()); }
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  const unsigned char* data() const { return key_.data(); }

 private:
  std::array<unsigned char, crypto_secretbox_KEYBYTES> key_;
};

std::optional<std::vector<std::uint8_t>> open_box(std::span<const std::uint8_t> box, const unsigned char* nonce,
                                                  const SecretKey& key) {
  if (box.size() < kMac) return std::nullopt;
  std::vector<std::uint8_t> out(box.size() - kMac);
  if (crypto_secretbox_open_easy(out.data(), box.data(), box.size(), nonce, key.data()) != 0) return std::nullopt;
  return out;
}

// The current form under its own nonce, then the older form under the zero nonce.
std::optional<std::vector<std::uint8_t>> open_with(std::span<const std::uint8_t> data, const SecretKey& key) {
  if (data.size() >= kHeader + kMac && data[0] == kVersion) {
    if (auto out = open_box(data.subspan(kHeader), data.data() + 1, key)) return out;
  }
  static const std::array<unsigned char, kNonce> zero_nonce{};
  return open_box(data, zero_nonce.data(), key);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> machine_key_crypt(std::span<const std::uint8_t> data, bool encrypt) {
  ensure_sodium();
  std::vector<std::uint8_t> uid = get_machine_uid();
  if (encrypt) {
    // Sealing under a key made of zeros would store the secret as good as in the clear.
    if (uid.empty()) return std::nullopt;
    SecretKey key(uid);
    std::vector<std::uint8_t> out(kHeader + kMac + data.size());
    out[0] = kVersion;
    randombytes_buf(out.data() + 1, kNonce);
    if (crypto_secretbox_easy(out.data() + kHeader, data.data(), data.size(), out.data() + 1, key.data()) != 0)
      return std::nullopt;
    return out;
  }
  if (!uid.empty()) {
    SecretKey key(uid);
    if (auto out = open_with(data, key)) return out;
  }
  KeyPairSource source = key_pair_source();
  if (!source.stored_public_key) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> public_key = source.stored_public_key();
  if (!public_key || public_key->empty() || *public_key == uid) return std::nullopt;
  SecretKey key(*public_key);
  return open_with(data, key);
}

std::string base64_encode(std::span<const std::uint8_t> data) {
  ensure_sodium();
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  ensure_sodium();
  // libsodium's decoder takes every byte from 0x80 up for a base64 character, so a text with
  // non-ASCII letters would pass for base64 (and a plain "00..." secret for a sealed one).
  auto in_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  };
  if (!std::all_of(text.begin(), text.end(), in_alphabet)) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  // No end pointer: with one, libsodium stops at the first bad character and reports success.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

bool looks_encrypted(std::string_view text) {
  if (text.size() < 3 || !text.starts_with("00")) return false;
  auto decoded = base64_decode(text.substr(2));
  return decoded && decoded->size() >= kMac;
}

std::string encrypt_value_for_storage(std::string_view text, std::size_t max_chars) {
  if (text.empty()) return {};
  if (looks_encrypted(text)) {
    LOG_ERROR(kTarget, "Duplicate encryption!");
    return std::string(text);
  }
  if (utf8::char_count(text) > max_chars) return {};
  auto bytes = std::as_bytes(std::span(text.data(), text.size()));
  auto sealed = machine_key_crypt({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, true);
  if (!sealed) {
    LOG_ERROR(kTarget, "Failed to encrypt a value for storage; storing it empty");
    return {};
  }
  return "00" + base64_encode(*sealed);
}

DecryptedValue decrypt_stored_value(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() >= 3 && text.starts_with("00")) {
    if (auto decoded = base64_decode(text.substr(2))) {
      if (auto opened = machine_key_crypt(*decoded, false)) {
        std::string_view plain(reinterpret_cast<const char*>(opened->data()), opened->size());
        return {.text = utf8::lossy(plain), .decrypted = true, .store = false};
      }
    }
  }
  return {.text = std::string(text), .decrypted = false, .store = !looks_encrypted(text)};
}

}  // namespace zeb_common::password_security

// Stored secrets come back from settings files that anyone able to write the file can shape:
// "00" + base64 of a sealed blob, and for the permanent password the hash form "01" + base64
// of a sealed "00" + base64(digest). The input is either such a stored text as it stands, or
// a plain value or digest that the target seals itself in one of the forms the reader must
// open (current form or older zero-nonce form, under the machine key or the key pair's public
// key), optionally with one byte changed, so that the opening paths are reached at all.
#include <fuzzer/FuzzedDataProvider.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "zeb_common/config/permanent_password.h"
#include "zeb_common/password_security.h"
#include "sealing_setup.h"
#include "fuzz_check.h"

namespace ps = zeb_common::password_security;
namespace pp = zeb_common::config::permanent_password;

namespace {

std::vector<std::uint8_t> g_public_key;

std::vector<std::uint8_t> key_of(std::span<const std::uint8_t> id) {
  std::vector<std::uint8_t> key(crypto_secretbox_KEYBYTES, 0);
  std::copy_n(id.begin(), std::min(id.size(), key.size()), key.begin());
  return key;
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Seals `plain` in the current form (version byte, nonce, box) or the older one (box under
// the zero nonce), under the key built from `id`.
std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> id, bool older) {
  const auto key = key_of(id);
  std::vector<std::uint8_t> nonce(crypto_secretbox_NONCEBYTES, 0);
  if (!older) randombytes_buf(nonce.data(), nonce.size());
  std::vector<std::uint8_t> box(plain.size() + crypto_secretbox_MACBYTES);
  crypto_secretbox_easy(box.data(), plain.data(), plain.size(), nonce.data(), key.data());
  if (older) return box;
  std::vector<std::uint8_t> out{0x01};
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), box.begin(), box.end());
  return out;
}

void check_stored_text(const std::string& text, const std::string& salt) {
  if (auto decoded = ps::base64_decode(text)) FUZZ_CHECK(ps::base64_encode(*decoded) == text);

  const bool looks = ps::looks_encrypted(text);
  if (looks) {
    auto inner = ps::base64_decode(std::string_view(text).substr(2));
    FUZZ_CHECK(text.starts_with("00") && inner && inner->size() >= crypto_secretbox_MACBYTES);
  }
  const auto value = ps::decrypt_stored_value(text);
  if (value.decrypted) {
    FUZZ_CHECK(!value.store && zeb_common::utf8::is_valid(value.text));
  } else {
    FUZZ_CHECK(value.text == text);
    FUZZ_CHECK(value.store == (!text.empty() && !looks));
  }

  if (auto digest = pp::parse_password_hash_storage(text)) FUZZ_CHECK(text.starts_with("01"));
  std::string password = text;
  auto valid = pp::validate_permanent_password_storage(password, salt);
  if (!valid.has_value()) FUZZ_CHECK(password == text);
  (void)pp::classify_permanent_password_storage(text, !salt.empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_public_key = set_up_sealing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int mode = in.ConsumeIntegralInRange<int>(0, 2);
  const std::string salt = in.ConsumeRandomLengthString(40);

  if (mode == 0) {
    check_stored_text(in.ConsumeRemainingBytesAsString(), salt);
    return 0;
  }

  const bool older = in.ConsumeBool();
  const bool under_pair = in.ConsumeBool();
  const bool damage = in.ConsumeBool();
  const std::size_t damage_at = in.ConsumeIntegral<std::size_t>();
  const std::uint8_t damage_bits = in.ConsumeIntegralInRange<std::uint8_t>(1, 255);
  const auto id = under_pair ? std::span<const std::uint8_t>(g_public_key)
                             : std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kFuzzMachineId.data()),
                                                             kFuzzMachineId.size());
  auto damaged = [&](std::vector<std::uint8_t> blob) {
    if (damage) blob[damage_at % blob.size()] ^= damage_bits;
    return blob;
  };

  if (mode == 1) {
    const std::string plain = in.ConsumeRemainingBytesAsString();
    const std::string stored = "00" + ps::base64_encode(damaged(seal(bytes_of(plain), id, older)));
    const auto value = ps::decrypt_stored_value(stored);
    if (!damage) {
      FUZZ_CHECK(value.decrypted && !value.store && value.text == zeb_common::utf8::lossy(plain));
    } else if (!value.decrypted) {
      FUZZ_CHECK(value.text == stored && !value.store);
    }
    check_stored_text(stored, salt);

    // What the store writes: "" for "", a value that already looks sealed as it is, "" beyond the
    // length limit, else a sealed value that opens to it.
    const std::string written = ps::encrypt_value_for_storage(plain, ps::SHORT_SECRET_MAX_CHARS);
    if (plain.empty()) {
      FUZZ_CHECK(written.empty());
    } else if (ps::looks_encrypted(plain)) {
      FUZZ_CHECK(written == plain);
    } else if (zeb_common::utf8::char_count(plain) > ps::SHORT_SECRET_MAX_CHARS) {
      FUZZ_CHECK(written.empty());
    } else {
      const auto back = ps::decrypt_stored_value(written);
      FUZZ_CHECK(back.decrypted && back.text == zeb_common::utf8::lossy(plain));
    }
    return 0;
  }

  // The hash form around a digest of any length: only 32 bytes make a digest.
  const std::vector<std::uint8_t> digest = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<int>(0, 48));
  const std::string inner = "00" + ps::base64_encode(digest);
  const std::string stored = "01" + ps::base64_encode(damaged(seal(bytes_of(inner), id, older)));
  const auto parsed = pp::parse_password_hash_storage(stored);
  if (!damage) {
    FUZZ_CHECK(parsed.has_value() == (digest.size() == 32));
    if (parsed) FUZZ_CHECK(std::equal(parsed->begin(), parsed->end(), digest.begin(), digest.end()));
    std::string password = stored;
    const bool valid = pp::validate_permanent_password_storage(password, salt).has_value();
    FUZZ_CHECK(valid == (!salt.empty() && digest.size() == 32));
    FUZZ_CHECK(password == stored);
  }
  check_stored_text(stored, salt);
  return 0;
}

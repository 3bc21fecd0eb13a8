#include <gtest/gtest.h>
#include <sodium.h>

#include "config_store_fixture.h"
#include "os/users.h"
#include "zeb_common/password_security.h"

namespace store_test {
namespace {

namespace ps = zeb_common::password_security;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A value sealed the older way: secret box under the zero nonce, no version byte.
std::string old_form(std::string_view machine_id, std::string_view plain) {
  unsigned char key[crypto_secretbox_KEYBYTES] = {};
  std::memcpy(key, machine_id.data(), std::min(machine_id.size(), sizeof key));
  unsigned char nonce[crypto_secretbox_NONCEBYTES] = {};
  Bytes box(plain.size() + crypto_secretbox_MACBYTES);
  crypto_secretbox_easy(box.data(), reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, key);
  return "00" + ps::base64_encode(box);
}

class CryptTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_GE(sodium_init(), 0);
    saved_source_ = zeb_common::key_pair_source();
  }
  void TearDown() override {
    zeb_common::set_key_pair_source(saved_source_);
    StoreFixture::TearDown();
  }
  // A key-pair source with a fixed public key.
  static void use_key_pair(Bytes public_key) {
    zeb_common::set_key_pair_source(zeb_common::KeyPairSource{
        [public_key] { return public_key; },
        [public_key] { return std::optional<Bytes>(public_key); },
    });
  }
  static int expected_attempts() {
    auto user = os::effective_user_name();
    return user.has_value() && *user == "root" ? 16 : 8;
  }

  zeb_common::KeyPairSource saved_source_;
};

TEST_F(CryptTest, RoundTripUnderTheMachineId) {
  std::string multibyte;
  for (int i = 0; i < 128; ++i) multibyte += "\xC3\xA9";
  for (const std::string& plain : {std::string("a"), std::string("p\xC3\xA4sswort 1"), multibyte}) {
    const std::string stored = ps::encrypt_value_for_storage(plain, ps::SHORT_SECRET_MAX_CHARS);
    ASSERT_TRUE(stored.starts_with("00")) << stored;
    auto blob = ps::base64_decode(stored.substr(2));
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(blob->size(), plain.size() + 41);
    EXPECT_EQ((*blob)[0], 0x01);
    EXPECT_EQ(ps::decrypt_stored_value(stored), (ps::DecryptedValue{plain, true, false}));
    EXPECT_NE(ps::encrypt_value_for_storage(plain, ps::SHORT_SECRET_MAX_CHARS), stored);
  }
  EXPECT_EQ(zeb_common::machine_uid_cached(), "identity-test-machine-a");
}

TEST_F(CryptTest, EmptyAndOverLongValues) {
  EXPECT_EQ(ps::encrypt_value_for_storage("", 128), "");
  EXPECT_EQ(ps::decrypt_stored_value(""), (ps::DecryptedValue{"", false, false}));
  EXPECT_EQ(ps::encrypt_value_for_storage(std::string(129, 'a'), 128), "");
  EXPECT_NE(ps::encrypt_value_for_storage(std::string(128, 'a'), 128), "");
}

TEST_F(CryptTest, WhatLooksEncryptedIsNeitherOpenedNorSealedAgain) {
  const std::string short_blob = "00" + ps::base64_encode(Bytes(15, 7));
  const std::string foreign = "00" + ps::base64_encode(Bytes(16, 7));
  struct Case {
    std::string text;
    bool store;
  };
  for (const Case& c : {Case{"00", true}, Case{short_blob, true}, Case{"00not base64", true}, Case{"hello", true},
                        Case{foreign, false}}) {
    EXPECT_EQ(ps::decrypt_stored_value(c.text), (ps::DecryptedValue{c.text, false, c.store})) << c.text;
  }
  zeb_common::log::CaptureSink sink;
  EXPECT_EQ(ps::encrypt_value_for_storage(foreign, 4), foreign);
  EXPECT_EQ(errors(sink), std::vector<std::string>{"Duplicate encryption!"});
  const std::string sealed = ps::encrypt_value_for_storage(short_blob, 128);
  EXPECT_EQ(ps::decrypt_stored_value(sealed).text, short_blob);

  // Non-ASCII letters are no base64: such a secret is plain text and gets sealed.
  std::string accented = "00";
  for (int i = 0; i < 16; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(ps::decrypt_stored_value(accented), (ps::DecryptedValue{accented, false, true}));
  const std::string accented_sealed = ps::encrypt_value_for_storage(accented, 128);
  EXPECT_NE(accented_sealed, accented);
  EXPECT_EQ(ps::decrypt_stored_value(accented_sealed), (ps::DecryptedValue{accented, true, false}));
}

TEST_F(CryptTest, OlderZeroNonceFormIsRead) {
  const std::string stored = old_form("identity-test-machine-a", "old secret");
  EXPECT_EQ(ps::decrypt_stored_value(stored), (ps::DecryptedValue{"old secret", true, false}));
  // An older blob that happens to begin with the version byte: its "own nonce" does not open
  // it, the zero nonce does.
  for (int i = 0;; ++i) {
    ASSERT_LT(i, 100000);
    std::string plain = fmt::format("a longer older secret number {}", i);
    std::string s = old_form("identity-test-machine-a", plain);
    if ((*ps::base64_decode(s.substr(2)))[0] != 0x01) continue;
    EXPECT_EQ(ps::decrypt_stored_value(s).text, plain);
    break;
  }
}

TEST_F(CryptTest, OnlyTheFirst32BytesOfTheMachineIdKeyTheSeal) {
  const std::string prefix(32, 'A');
  use_machine(prefix + "first");
  const std::string stored = ps::encrypt_value_for_storage("v", 128);
  use_machine(prefix + "second");
  EXPECT_TRUE(ps::decrypt_stored_value(stored).decrypted);
  use_machine(prefix.substr(0, 31) + "B");
  EXPECT_FALSE(ps::decrypt_stored_value(stored).decrypted);
}

TEST_F(CryptTest, UnreadableMachineIdRetriesThenFallsBackToThePublicKey) {
  const Bytes public_key(32, 0x5A);
  use_key_pair(public_key);
  for (const std::string& id : {std::string(), std::string("\n")}) {
    use_machine("");
    if (!id.empty()) write_file(root_ / "machine-id", id);
    int sleeps = 0;
    zeb_common::detail::set_machine_uid_sleep_for_test([&](std::chrono::milliseconds d) {
      EXPECT_EQ(d, std::chrono::milliseconds(50));
      ++sleeps;
    });
    zeb_common::log::CaptureSink sink;
    EXPECT_EQ(zeb_common::get_machine_uid(), public_key);
    const std::string why = id.empty() ? "No such file or directory (os error 2)" : "Empty machine id";
    std::vector<std::string> want;
    for (int i = 0; i < expected_attempts(); ++i)
      want.push_back(fmt::format("Failed to get machine uid in macOS retry #{}: {}", i, why));
    want.push_back("Failed to get machine uid: " + why);
    EXPECT_EQ(errors(sink), want);
    EXPECT_EQ(sleeps, expected_attempts());
    EXPECT_FALSE(zeb_common::machine_uid_cached().has_value());
  }
  // The failure line is written 30 times per process at most; one is already written since
  // the last reset.
  zeb_common::log::CaptureSink sink;
  for (int i = 0; i < 40; ++i) zeb_common::get_machine_uid();
  EXPECT_EQ(errors(sink).size(), 29u);
}

TEST_F(CryptTest, ValueSealedUnderThePublicKeyOpensOnceTheIdIsReadable) {
  use_key_pair(Bytes(32, 0x33));
  use_machine("");
  const std::string stored = ps::encrypt_value_for_storage("sealed while unreadable", 128);
  ASSERT_FALSE(stored.empty());
  use_machine("identity-test-machine-a");
  EXPECT_EQ(ps::decrypt_stored_value(stored), (ps::DecryptedValue{"sealed while unreadable", true, false}));
  EXPECT_TRUE(zeb_common::machine_uid_cached().has_value());
}

TEST_F(CryptTest, NoKeyAtAllStoresNothingRatherThanTheClearText) {
  zeb_common::set_key_pair_source({});
  use_machine("");
  zeb_common::log::CaptureSink sink;
  EXPECT_EQ(ps::encrypt_value_for_storage("secret", 128), "");
  EXPECT_EQ(errors(sink).back(), "Failed to encrypt a value for storage; storing it empty");
}

TEST(Base64Test, DecodingIsStrict) {
  EXPECT_EQ(ps::base64_encode(bytes_of("hi")), "aGk=");
  EXPECT_EQ(ps::base64_encode(bytes_of("")), "");
  EXPECT_EQ(ps::base64_decode("aGk="), bytes_of("hi"));
  EXPECT_EQ(ps::base64_decode("aGVsbG8gd29ybGQ="), bytes_of("hello world"));
  EXPECT_EQ(ps::base64_decode(""), Bytes{});
  for (const char* bad : {"aGk", "aGk==", "aGl=", "aGk=\n", " aGk=", "aG k=", "aGk=x", "!!!!", "a===", "aG\xC3\xA9",
                          "\xFF\xFF\xFF\xFF", "aGk\x80"})
    EXPECT_FALSE(ps::base64_decode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace store_test

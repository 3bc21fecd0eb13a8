#include <gtest/gtest.h>
#include <sodium.h>

#include "config_identity_fixture.h"
#include "zeb_common/config/permanent_password.h"
#include "base/log.h"
#include "zeb_common/password_security.h"

namespace {

using namespace identity_test;
using zeb_common::log::CaptureSink;
using zeb_common::log::Level;
namespace pp = zeb_common::config::permanent_password;
namespace ps = zeb_common::password_security;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string sealed_b64(std::string_view content) { return ps::base64_encode(*ps::machine_key_crypt(bytes_of(content), true)); }

std::string hex(std::span<const std::uint8_t> d) {
  std::string out;
  for (auto b : d) out += fmt::format("{:02x}", b);
  return out;
}

class PermanentPasswordTest : public IdentityFixture {};

TEST_F(PermanentPasswordTest, DigestIsSha256OfPasswordThenSalt) {
  EXPECT_EQ(hex(pp::hash_password_with_salt("abc", "")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(pp::hash_password_with_salt("abc", "def"), pp::hash_password_with_salt("a", "bcdef"));
  EXPECT_NE(pp::hash_password_with_salt("abc", "def"), pp::hash_password_with_salt("abc", "fed"));
}

TEST_F(PermanentPasswordTest, HashFormParsesOnlyWhenItOpensToA32ByteDigest) {
  const auto digest = pp::hash_password_with_salt("pw", "salt");
  const std::string good = "01" + sealed_b64("00" + ps::base64_encode(digest));
  ASSERT_EQ(good.size(), 118u);
  EXPECT_EQ(pp::parse_password_hash_storage(good), digest);
  EXPECT_EQ(pp::decrypt_hash_storage_layer(good).text, "00" + ps::base64_encode(digest));

  const std::string short_digest = "01" + sealed_b64("00" + ps::base64_encode(std::vector<std::uint8_t>(31, 1)));
  EXPECT_EQ(pp::parse_password_hash_storage(short_digest), std::nullopt);
  EXPECT_EQ(pp::parse_password_hash_storage("01"), std::nullopt);
  EXPECT_EQ(pp::parse_password_hash_storage("00" + sealed_b64("x")), std::nullopt);
  EXPECT_FALSE(pp::decrypt_hash_storage_layer("01not base64").opened);
  EXPECT_EQ(pp::decrypt_hash_storage_layer("01not base64").text, "01not base64");
}

struct StorageCase {
  const char* name;
  std::string storage;
  std::string salt;
  std::optional<std::string> error;     // of validate
  std::string after;                    // password after validate (when valid)
  bool usable;                          // classify with salt present = !salt.empty()
  std::optional<std::string> classify_log;
};

TEST_F(PermanentPasswordTest, ValidateAndClassify) {
  const auto digest = pp::hash_password_with_salt("pw", "salt");
  const std::string hash = "01" + sealed_b64("00" + ps::base64_encode(digest));
  const std::string bad_hash = "01" + sealed_b64("00" + ps::base64_encode(std::vector<std::uint8_t>(31, 1)));
  const std::string not_a_digest = "01" + sealed_b64("plain inner");
  const std::string encrypted = "00" + sealed_b64("open sesame");
  const std::string foreign = "00" + ps::base64_encode(std::vector<std::uint8_t>(48, 7));
  const std::string foreign_hash = "01" + ps::base64_encode(std::vector<std::uint8_t>(87, 7));
  const std::string kInvalid = "Invalid permanent password encrypted hash storage";
  const std::string kLooksCurrent = "Permanent password storage looks current but cannot be decoded as a hash";
  const std::string kLooksEncrypted = "Permanent password storage looks encrypted but cannot be decrypted";

  const StorageCase cases[] = {
      {"empty", "", "", std::nullopt, "", false, std::nullopt},
      {"one byte", "0", "", std::nullopt, "0", true, std::nullopt},
      {"plain", "hunter2", "", std::nullopt, "hunter2", true, std::nullopt},
      {"encrypted form opens to plain", encrypted, "", std::nullopt, "open sesame", true, std::nullopt},
      {"bare 00 is plain", "00", "", std::nullopt, "00", true, std::nullopt},
      {"encrypted form from elsewhere", foreign, "s", kInvalid, "", false, kLooksEncrypted},
      {"hash form with salt", hash, "salt", std::nullopt, hash, true, std::nullopt},
      {"hash form without salt", hash, "", "Permanent password hash storage requires a non-empty salt", "", false,
       std::nullopt},
      {"hash of 31 bytes", bad_hash, "salt", kInvalid, "", false, kLooksCurrent},
      {"hash form whose content is no digest", not_a_digest, "salt", kInvalid, "", false, kLooksCurrent},
      {"hash form from elsewhere counts as plain", foreign_hash, "salt", std::nullopt, foreign_hash, true,
       std::nullopt},
      {"01 without base64 counts as plain", "01xyz", "", std::nullopt, "01xyz", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureSink sink;
    std::string password = c.storage;
    auto valid = pp::validate_permanent_password_storage(password, c.salt);
    EXPECT_TRUE(sink.messages(Level::Error).empty());
    EXPECT_TRUE(sink.messages(Level::Warn).empty());
    if (c.error.has_value()) {
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(fmt::format("{}", valid.error()), *c.error);
    } else {
      EXPECT_TRUE(valid.has_value());
      EXPECT_EQ(password, c.after);
    }
    EXPECT_EQ(pp::classify_permanent_password_storage(c.storage, !c.salt.empty()), c.usable);
    EXPECT_EQ(sink.messages(Level::Error),
              c.classify_log ? std::vector<std::string>{*c.classify_log} : std::vector<std::string>{});
  }
}

TEST_F(PermanentPasswordTest, PresetPasswordUsable) {
  const std::string digest_form = "00" + ps::base64_encode(pp::hash_password_with_salt("pw", "ps"));
  const std::string short_form = "00" + ps::base64_encode(std::vector<std::uint8_t>(31, 3));
  struct Case {
    const char* name;
    zeb_common::config::OptionMap preset;
    bool usable;
  };
  const Case cases[] = {
      {"none", {}, false},
      {"empty password", {{"password", ""}, {"salt", "ps"}}, false},
      {"plain without salt", {{"password", "pw"}}, true},
      {"digest form with salt", {{"password", digest_form}, {"salt", "ps"}}, true},
      {"digest form without salt is plain", {{"password", digest_form}}, true},
      {"short digest with salt", {{"password", short_form}, {"salt", "ps"}}, false},
      {"plain with salt", {{"password", "pw"}, {"salt", "ps"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_layer(zeb_common::config::PRESET_SETTINGS(), c.preset);
    EXPECT_EQ(pp::preset_permanent_password_usable(), c.usable);
  }
  set_layer(zeb_common::config::PRESET_SETTINGS(), {{"password", "p"}, {"salt", "s"}});
  EXPECT_EQ(pp::get_preset_password_and_salt(), std::make_pair(std::string("p"), std::string("s")));
}

}  // namespace

#include "zeb_common/config/passwords.h"

#include <gtest/gtest.h>

#include "config_store_fixture.h"
#include "zeb_common/config/permanent_password.h"
#include "zeb_common/config/trusted_devices.h"
#include "zeb_common/password_security.h"

namespace store_test {
namespace {

namespace ps = zeb_common::password_security;
namespace pp = zeb_common::config::permanent_password;
using cfg::Config;
using zeb_common::log::CaptureSink;
using zeb_common::log::Level;

bool all_from(std::string_view text, std::string_view alphabet) {
  return text.find_first_not_of(alphabet) == std::string_view::npos;
}

class PasswordsTest : public StoreFixture {
 protected:
  static void trust_one_device() {
    Config::set_trusted_devices({cfg::TrustedDevice{{1, 2}, cfg::trusted_devices_now_ms(), "1", "n", "p"}});
    ASSERT_EQ(Config::get_trusted_devices().size(), 1u);
  }
  static bool trusted_devices_cleared() {
    auto stored = ps::decrypt_stored_value(cfg::Config2::load().trusted_devices);
    return Config::get_trusted_devices().empty() && stored.decrypted && stored.text == "[]";
  }
  static std::string storage() { return Config::get_permanent_password_storage_and_salt().first; }
  static std::string salt() { return Config::get_permanent_password_storage_and_salt().second; }
  static void put_password(std::string password, std::string salt) {
    Config c = Config::get();
    c.password = std::move(password);
    c.salt = std::move(salt);
    Config::set(std::move(c));
  }
  static std::string hash_form(std::string_view password, std::string_view salt) {
    const std::string inner = "00" + ps::base64_encode(pp::hash_password_with_salt(password, salt));
    auto sealed = ps::machine_key_crypt({reinterpret_cast<const std::uint8_t*>(inner.data()), inner.size()}, true);
    return "01" + ps::base64_encode(*sealed);
  }
};

TEST_F(PasswordsTest, RandomStringsUseTheirAlphabet) {
  EXPECT_EQ(cfg::random_string(0, cfg::SALT_ALPHABET), "");
  EXPECT_EQ(cfg::random_string(5, ""), "");
  const std::string s = cfg::random_string(64, cfg::SALT_ALPHABET);
  EXPECT_EQ(s.size(), 64u);
  EXPECT_TRUE(all_from(s, cfg::SALT_ALPHABET)) << s;
  EXPECT_NE(s, cfg::random_string(64, cfg::SALT_ALPHABET));
  EXPECT_EQ(cfg::random_string(3, "x"), "xxx");
}

TEST_F(PasswordsTest, OneTimePasswordLengthAndAlphabetFollowTheOptions) {
  struct Case {
    std::string length, numeric;
    std::size_t expected_length;
    std::string_view alphabet;
  } const cases[] = {
      {"10", "Y", 10, cfg::DIGIT_ALPHABET}, {"8", "", 8, cfg::SALT_ALPHABET}, {"9", "Y", 6, cfg::DIGIT_ALPHABET},
      {"08", "N", 6, cfg::SALT_ALPHABET},   {"", "y", 6, cfg::SALT_ALPHABET}, {" 10", "", 6, cfg::SALT_ALPHABET},
  };
  for (const Case& c : cases) {
    set_layer(cfg::DEFAULT_SETTINGS(),
              {{"temporary-password-length", c.length}, {"allow-numeric-one-time-password", c.numeric}});
    for (int i = 0; i < 20; ++i) {
      const std::string otp = ps::generate_temporary_password();
      EXPECT_EQ(otp.size(), c.expected_length) << c.length;
      EXPECT_TRUE(all_from(otp, c.alphabet)) << otp;
    }
  }
}

TEST_F(PasswordsTest, OneTimePasswordChangesOnlyOnUpdate) {
  set_layer(cfg::DEFAULT_SETTINGS(), {{"temporary-password-length", "10"}});
  const std::string first = ps::temporary_password();
  EXPECT_EQ(ps::temporary_password(), first);
  ps::update_temporary_password();
  const std::string second = ps::temporary_password();
  EXPECT_EQ(second.size(), 10u);
  EXPECT_NE(second, first);
  EXPECT_EQ(ps::temporary_password(), second);
}

TEST_F(PasswordsTest, HidingTheConnectionManagerNeedsAllThreeExactValues) {
  const cfg::OptionMap allowed = {
      {"approve-mode", "password"}, {"verification-method", "use-permanent-password"}, {"allow-hide-cm", "Y"}};
  set_layer(cfg::DEFAULT_SETTINGS(), allowed);
  EXPECT_TRUE(ps::can_hide_cm());
  const std::pair<std::string, std::string> spoilers[] = {
      {"approve-mode", "Password"},  {"approve-mode", "password "}, {"verification-method", "use-temporary-password"},
      {"allow-hide-cm", "y"},        {"allow-hide-cm", ""},
  };
  for (const auto& [key, value] : spoilers) {
    cfg::OptionMap options = allowed;
    options[key] = value;
    set_layer(cfg::DEFAULT_SETTINGS(), options);
    EXPECT_FALSE(ps::can_hide_cm()) << key << "=" << value;
  }
}

TEST_F(PasswordsTest, SetVerifyAndClearThePermanentPassword) {
  ASSERT_EQ(salt(), "");
  EXPECT_FALSE(Config::is_permanent_password_set());
  trust_one_device();
  ASSERT_TRUE(Config::set_permanent_password("s3cret"));
  const std::string made_salt = salt();
  EXPECT_EQ(made_salt.size(), 32u);
  EXPECT_TRUE(all_from(made_salt, cfg::SALT_ALPHABET)) << made_salt;
  const std::string first = storage();
  EXPECT_EQ(pp::parse_password_hash_storage(first), pp::hash_password_with_salt("s3cret", made_salt));
  EXPECT_NE(pp::parse_password_hash_storage(first), pp::hash_password_with_salt("s3creT", made_salt));
  const Config stored = Config::load();
  EXPECT_EQ(stored.password, first);
  EXPECT_EQ(stored.salt, made_salt);
  EXPECT_EQ(Config::get_salt(), made_salt);
  EXPECT_TRUE(Config::is_permanent_password_set());
  EXPECT_FALSE(Config::is_permanent_password_preset());
  EXPECT_TRUE(trusted_devices_cleared());

  // The same password again: a fresh sealing, stored, and the devices cleared again.
  trust_one_device();
  ASSERT_TRUE(Config::set_permanent_password("s3cret"));
  EXPECT_NE(storage(), first);
  EXPECT_EQ(pp::parse_password_hash_storage(storage()), pp::hash_password_with_salt("s3cret", made_salt));
  EXPECT_EQ(salt(), made_salt);
  EXPECT_EQ(Config::load().password, storage());
  EXPECT_TRUE(trusted_devices_cleared());

  // Clearing empties the storage, keeps the salt, stores and clears the devices.
  trust_one_device();
  ASSERT_TRUE(Config::set_permanent_password(""));
  EXPECT_EQ(storage(), "");
  EXPECT_EQ(Config::load().password, "");
  EXPECT_EQ(salt(), made_salt);
  EXPECT_FALSE(Config::is_permanent_password_set());
  EXPECT_TRUE(trusted_devices_cleared());

  // Clearing again writes nothing and leaves the devices.
  trust_one_device();
  const ino_t before = inode_of(identity_file());
  EXPECT_TRUE(Config::set_permanent_password(""));
  EXPECT_EQ(inode_of(identity_file()), before);
  EXPECT_EQ(Config::get_trusted_devices().size(), 1u);
}

TEST_F(PasswordsTest, PresetPasswordStaysInForceWhileNoneIsStored) {
  struct Case {
    const char* name;
    std::string preset, preset_salt, matching, other;
  } const cases[] = {
      {"plain preset", "preset-pw", "", "preset-pw", "preset-pW"},
      {"hashed preset", "00" + ps::base64_encode(pp::hash_password_with_salt("pw", "ps")), "ps", "pw", "px"},
  };
  for (const Case& c : cases) {
    put_password("", "");
    set_layer(cfg::PRESET_SETTINGS(), {{"password", c.preset}, {"salt", c.preset_salt}});
    EXPECT_TRUE(Config::is_permanent_password_set()) << c.name;
    EXPECT_TRUE(Config::is_permanent_password_preset()) << c.name;
    trust_one_device();
    const ino_t before = inode_of(identity_file());
    EXPECT_TRUE(Config::set_permanent_password(c.matching)) << c.name;
    EXPECT_EQ(inode_of(identity_file()), before) << c.name;
    EXPECT_EQ(storage(), "") << c.name;
    EXPECT_EQ(Config::get_trusted_devices().size(), 1u) << c.name;

    EXPECT_TRUE(Config::set_permanent_password(c.other)) << c.name;
    EXPECT_EQ(pp::parse_password_hash_storage(storage()), pp::hash_password_with_salt(c.other, salt())) << c.name;
    EXPECT_FALSE(Config::is_permanent_password_preset()) << c.name;
    EXPECT_TRUE(trusted_devices_cleared()) << c.name;

    // Once a password is stored, the preset one is stored like any other.
    EXPECT_TRUE(Config::set_permanent_password(c.matching)) << c.name;
    EXPECT_EQ(pp::parse_password_hash_storage(storage()), pp::hash_password_with_salt(c.matching, salt())) << c.name;
  }
  set_layer(cfg::PRESET_SETTINGS(), {{"password", "not-a-digest"}, {"salt", "ps"}});
  put_password("", "");
  EXPECT_FALSE(Config::is_permanent_password_set());
  EXPECT_FALSE(Config::is_permanent_password_preset());
}

TEST_F(PasswordsTest, ChangeDisabledOnlyByExactlyY) {
  set_layer(cfg::BUILTIN_SETTINGS(), {{"disable-change-permanent-password", "Y"}});
  EXPECT_TRUE(cfg::permanent_password_change_disabled());
  EXPECT_FALSE(Config::set_permanent_password("pw"));
  EXPECT_EQ(storage(), "");
  EXPECT_EQ(salt(), "");
  set_layer(cfg::BUILTIN_SETTINGS(), {{"disable-change-permanent-password", "y"}});
  EXPECT_FALSE(cfg::permanent_password_change_disabled());
  EXPECT_TRUE(Config::set_permanent_password("pw"));
  EXPECT_NE(storage(), "");
}

TEST_F(PasswordsTest, SaltIsMadeOnceAndKeptForAHashedPassword) {
  const std::string made = Config::get_salt();
  EXPECT_EQ(made.size(), 32u);
  EXPECT_TRUE(all_from(made, cfg::SALT_ALPHABET)) << made;
  EXPECT_EQ(Config::load().salt, made);
  EXPECT_EQ(Config::get_salt(), made);

  use_machine("another-machine");
  const std::string foreign = ps::encrypt_value_for_storage("pw", 128);
  use_machine("identity-test-machine-a");
  const std::string hashed = hash_form("pw", "old");
  const std::string refused = "Refusing to set salt because permanent password is hashed";
  const std::string warned = "Salt is empty but permanent password is hashed and salt is empty";
  struct Case {
    const char* name;
    std::string password, salt;
    bool kept;
    std::vector<std::string> errors, warnings;
  } const cases[] = {
      {"hash form with a salt", hashed, "old", true, {refused}, {}},
      {"hash form without a salt", hashed, "", false, {}, {warned}},
      {"unopened 01 value", "01zz", "old", true, {refused}, {}},
      {"value sealed elsewhere", foreign, "old", true, {refused}, {}},
      {"plain password", "pw", "old", false, {}, {}},
      {"one byte", "0", "old", false, {}, {}},
      {"no password", "", "old", false, {}, {}},
  };
  for (const Case& c : cases) {
    put_password(c.password, c.salt);
    CaptureSink sink;
    Config::set_salt("new");
    EXPECT_EQ(salt(), c.kept ? c.salt : "new") << c.name;
    EXPECT_EQ(sink.messages(Level::Error), c.errors) << c.name;
    EXPECT_EQ(sink.messages(Level::Warn), c.warnings) << c.name;
  }
  put_password("pw", "same");
  const ino_t before = inode_of(identity_file());
  Config::set_salt("same");
  EXPECT_EQ(inode_of(identity_file()), before);
}

TEST_F(PasswordsTest, UnlockPinIsHiddenAndFrozenWhileDisabled) {
  Config::set_unlock_pin("1234");
  EXPECT_EQ(Config::get_unlock_pin(), "1234");
  EXPECT_EQ(ps::decrypt_stored_value(cfg::Config2::load().unlock_pin).text, "1234");
  const ino_t before = inode_of(config2_file());
  Config::set_unlock_pin("1234");
  EXPECT_EQ(inode_of(config2_file()), before);

  set_layer(cfg::BUILTIN_SETTINGS(), {{"disable-unlock-pin", "Y"}});
  EXPECT_EQ(Config::get_unlock_pin(), "");
  Config::set_unlock_pin("9999");
  EXPECT_EQ(cfg::Config2::get().unlock_pin, "1234");
  EXPECT_EQ(inode_of(config2_file()), before);
  set_layer(cfg::BUILTIN_SETTINGS(), {});
  EXPECT_EQ(Config::get_unlock_pin(), "1234");
}

}  // namespace
}  // namespace store_test

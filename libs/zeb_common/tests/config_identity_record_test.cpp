#include <gtest/gtest.h>
#include <sys/stat.h>
#include <toml++/toml.h>

#include <functional>

#include "config_identity_fixture.h"
#include "zeb_common/config/permanent_password.h"
#include "base/log.h"
#include "zeb_common/password_security.h"

namespace {

using namespace identity_test;
using zeb_common::config::Config;
using zeb_common::config::KeyPair;
using zeb_common::log::CaptureSink;
using zeb_common::log::Level;
namespace ps = zeb_common::password_security;

class IdentityRecordTest : public IdentityFixture {
 protected:
  static toml::table stored_table() { return toml::parse(read_file(identity_file())); }

  // The plain id sealed in the file's enc_id, decrypted under the current machine id.
  static std::string stored_id() {
    auto t = stored_table();
    auto v = ps::decrypt_stored_value(t["enc_id"].value_or(std::string()));
    EXPECT_TRUE(v.decrypted);
    return v.text;
  }

  // A hash form made under the current machine key.
  static std::string hash_form(std::span<const std::uint8_t> digest) {
    std::string inner = "00" + ps::base64_encode(digest);
    auto sealed = ps::machine_key_crypt(
        std::span(reinterpret_cast<const std::uint8_t*>(inner.data()), inner.size()), true);
    return "01" + ps::base64_encode(*sealed);
  }
};

struct FieldCase {
  const char* name;
  const char* text;
  Config expected;
};

TEST_F(IdentityRecordTest, FieldsFallBackOneByOne) {
  Config wide;
  wide.id = "x";
  wide.key_pair = KeyPair{{1, 2}, {3}};
  wide.keys_confirmed = {{"a", true}, {"b", false}};
  Config confirmed;
  confirmed.enc_id = "e";
  confirmed.key_confirmed = true;
  const FieldCase cases[] = {
      {"wrong kinds and an unknown key",
       "id = 'x'\nenc_id = 5\npassword = 5\nsalt = true\nkey_pair = [[1, 2], [3]]\nkey_confirmed = 1\n"
       "foo = 1\n[keys_confirmed]\na = true\nb = false\n",
       wide},
      {"three key lists", "enc_id = 'e'\nkey_confirmed = true\nkey_pair = [[1], [2], [3]]\n", confirmed},
      {"byte above 255", "enc_id = 'e'\nkey_confirmed = true\nkey_pair = [[256], [1]]\n", confirmed},
      {"string as key bytes", "enc_id = 'e'\nkey_confirmed = true\nkey_pair = [[1], 'AQ==']\n", confirmed},
      {"non-boolean flag", "enc_id = 'e'\nkey_confirmed = true\nkeys_confirmed = { a = true, b = 'Y' }\n",
       confirmed},
      {"repeated key", "enc_id = 'e'\nenc_id = 'f'\n", Config{}},
      {"syntax error", "enc_id = \n", Config{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(identity_file(), c.text);
    CaptureSink sink(Level::Error);
    EXPECT_EQ(Config::load(), c.expected);
    const bool whole_file_bad = c.expected == Config{};
    EXPECT_EQ(sink.messages().size(), whole_file_bad ? 1u : 0u);
    if (whole_file_bad) {
      EXPECT_EQ(sink.messages().front(), "Failed to load config '" + identity_file().string() + "': Bad TOML data");
    }
  }
}

TEST_F(IdentityRecordTest, FirstUseInFreshHomeWritesSealedIdOnly) {
  CaptureSink sink;
  Config c = Config::get();
  EXPECT_EQ(c.id, kDefaultMacId);
  EXPECT_EQ(sink.messages(Level::Warn), std::vector<std::string>{"ID is invalid, generating new one"});

  auto t = stored_table();
  EXPECT_FALSE(t.contains("id"));
  EXPECT_EQ(stored_id(), kDefaultMacId);
  EXPECT_EQ(t["password"].value_or(std::string("?")), "");
  EXPECT_EQ(t["salt"].value_or(std::string("?")), "");
  auto* pair = t["key_pair"].as_array();
  ASSERT_NE(pair, nullptr);
  ASSERT_EQ(pair->size(), 2u);
  EXPECT_TRUE(pair->get(0)->as_array()->empty());
  EXPECT_TRUE(pair->get(1)->as_array()->empty());
  EXPECT_EQ(t["key_confirmed"].value_or(true), false);
  ASSERT_NE(t["keys_confirmed"].as_table(), nullptr);
  EXPECT_TRUE(t["keys_confirmed"].as_table()->empty());

  struct stat st {};
  ASSERT_EQ(::stat(identity_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IdentityRecordTest, SealedIdIsReadAndNothingIsWritten) {
  write_file(identity_file(), "enc_id = '" + ps::encrypt_value_for_storage("4242", 128) + "'\n");
  const ino_t before = inode_of(identity_file());
  EXPECT_EQ(Config::get_id(), "4242");
  EXPECT_EQ(inode_of(identity_file()), before);
}

TEST_F(IdentityRecordTest, PlainIdIsMigratedToSealedForm) {
  write_file(identity_file(), "id = '123456'\nsalt = 'keep'\n");
  Config c = Config::get();
  EXPECT_EQ(c.id, "123456");
  EXPECT_EQ(c.enc_id, "");  // a store does not refresh the in-memory copy
  auto t = stored_table();
  EXPECT_FALSE(t.contains("id"));
  EXPECT_EQ(stored_id(), "123456");
  EXPECT_EQ(t["salt"].value_or(std::string()), "keep");
}

TEST_F(IdentityRecordTest, InvalidStoredIdIsReplaced) {
  // Every case runs on machine b; `foreign` was sealed on machine a.
  const std::string foreign = ps::encrypt_value_for_storage("777", 128);
  struct Case {
    const char* name;
    std::function<std::string()> text;
  };
  const Case cases[] = {
      {"enc_id sealed on another machine", [&] { return "enc_id = '" + foreign + "'\n"; }},
      {"id that is itself sealed here",
       [] { return "id = '" + ps::encrypt_value_for_storage("888", 128) + "'\n"; }},
      {"no id at all", [] { return std::string("salt = 's'\n"); }},
      {"repeated key", [&] { return "enc_id = '" + foreign + "'\nenc_id = 'x'\n"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_statics();
    use_machine("identity-test-machine-b");
    write_file(identity_file(), c.text());
    CaptureSink sink(Level::Warn);
    EXPECT_EQ(Config::get_id(), kDefaultMacId);
    EXPECT_EQ(sink.messages(Level::Warn), std::vector<std::string>{"ID is invalid, generating new one"});
    EXPECT_EQ(stored_id(), kDefaultMacId);
  }
}

TEST_F(IdentityRecordTest, FailedGenerationStoresNothingAndGetIdRetries) {
  os::set_link_level_source(macs({}));
  CaptureSink sink(Level::Error);
  EXPECT_EQ(Config::get().id, "");
  EXPECT_EQ(sink.messages(), std::vector<std::string>(3, "Failed to generate new id"));
  EXPECT_FALSE(fs::exists(identity_file()));
  EXPECT_EQ(Config::get_id(), "");

  os::set_link_level_source(macs({{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}));
  EXPECT_EQ(Config::get_id(), "536870911");
  EXPECT_EQ(Config::get().id, "536870911");
  EXPECT_EQ(stored_id(), "536870911");
}

TEST_F(IdentityRecordTest, SetWritesOnlyOnChange) {
  Config c = Config::get();
  ino_t inode = inode_of(identity_file());
  EXPECT_FALSE(Config::set(c));
  EXPECT_EQ(inode_of(identity_file()), inode);

  c.keys_confirmed["peer"] = true;
  EXPECT_TRUE(Config::set(c));
  EXPECT_NE(inode_of(identity_file()), inode);
  EXPECT_EQ(stored_table()["keys_confirmed"]["peer"].value_or(false), true);
  EXPECT_EQ(Config::get(), c);
}

TEST_F(IdentityRecordTest, SetIdKeepsInMemorySealedFormAndStoresTheNewOne) {
  const std::string old_enc = ps::encrypt_value_for_storage("1000", 128);
  write_file(identity_file(), "enc_id = '" + old_enc + "'\n");
  const ino_t inode = inode_of(identity_file());
  Config::set_id("1000");
  EXPECT_EQ(inode_of(identity_file()), inode);
  Config::set_key_confirmed(true);  // another store keeps the sealed id as it is
  EXPECT_EQ(stored_table()["enc_id"].value_or(std::string()), old_enc);

  Config::set_id("2000");
  Config c = Config::get();
  EXPECT_EQ(c.id, "2000");
  EXPECT_EQ(c.enc_id, old_enc);
  EXPECT_EQ(stored_id(), "2000");
}

TEST_F(IdentityRecordTest, KeyConfirmedClearsMapOnlyOnChangeToFalse) {
  Config c = Config::get();
  c.keys_confirmed = {{"k", true}};
  ASSERT_TRUE(Config::set(c));
  ino_t inode = inode_of(identity_file());

  Config::set_key_confirmed(false);
  EXPECT_EQ(inode_of(identity_file()), inode);
  EXPECT_EQ(Config::get().keys_confirmed.size(), 1u);

  Config::set_key_confirmed(true);
  EXPECT_TRUE(Config::get_key_confirmed());
  EXPECT_EQ(Config::get().keys_confirmed.size(), 1u);
  Config::set_key_confirmed(false);
  EXPECT_FALSE(Config::get_key_confirmed());
  EXPECT_TRUE(Config::get().keys_confirmed.empty());
  EXPECT_TRUE(stored_table()["keys_confirmed"].as_table()->empty());
  EXPECT_EQ(stored_table()["key_confirmed"].value_or(true), false);
}

TEST_F(IdentityRecordTest, InvalidPasswordStorageIsClearedInFileOnly) {
  Config c = Config::get();
  const auto digest = zeb_common::config::permanent_password::hash_password_with_salt("pw", "salt");
  c.password = hash_form(digest);
  c.salt = "";
  CaptureSink sink(Level::Error);
  ASSERT_TRUE(Config::set(c));
  EXPECT_EQ(sink.messages(),
            std::vector<std::string>{"Clearing invalid permanent password storage before storing config: "
                                     "Permanent password hash storage requires a non-empty salt"});
  auto t = stored_table();
  EXPECT_EQ(t["password"].value_or(std::string("?")), "");
  EXPECT_EQ(t["salt"].value_or(std::string("?")), "");
  EXPECT_EQ(Config::get().password, c.password);
}

TEST_F(IdentityRecordTest, HashFormIsWrittenUnchangedWithItsSalt) {
  Config c = Config::get();
  c.salt = "s4lt";
  c.password = hash_form(zeb_common::config::permanent_password::hash_password_with_salt("pw", "s4lt"));
  ASSERT_TRUE(Config::set(c));
  EXPECT_EQ(stored_table()["password"].value_or(std::string()), c.password);
  EXPECT_EQ(stored_table()["salt"].value_or(std::string()), "s4lt");
}

TEST_F(IdentityRecordTest, PlainPasswordIsSealedAndKeepsItsCiphertext) {
  Config c = Config::get();
  c.password = "secret";
  ASSERT_TRUE(Config::set(c));
  const std::string first = stored_table()["password"].value_or(std::string());
  auto opened = ps::decrypt_stored_value(first);
  EXPECT_TRUE(opened.decrypted);
  EXPECT_EQ(opened.text, "secret");

  Config::set_key_confirmed(true);
  EXPECT_EQ(stored_table()["password"].value_or(std::string()), first);

  c = Config::get();
  c.password = "changed";
  ASSERT_TRUE(Config::set(c));
  const std::string second = stored_table()["password"].value_or(std::string());
  EXPECT_NE(second, first);
  EXPECT_EQ(ps::decrypt_stored_value(second).text, "changed");
}

TEST_F(IdentityRecordTest, SealedPasswordInFileIsPlainInMemory) {
  const std::string sealed = ps::encrypt_value_for_storage("from-file", 128);
  write_file(identity_file(), "enc_id = '" + ps::encrypt_value_for_storage("1", 128) + "'\npassword = '" + sealed + "'\n");
  EXPECT_EQ(Config::get().password, "from-file");
}

TEST_F(IdentityRecordTest, DebugFormMasksSecrets) {
  Config c;
  c.id = "314";
  c.password = "pw-secret";
  c.salt = "salt-secret";
  c.key_pair = KeyPair{{201, 202, 203}, {7, 8}};
  c.keys_confirmed = {{"k", true}};
  const std::string text = c.debug_string();
  for (const char* hidden : {"pw-secret", "salt-secret", "201", "202", "203"})
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
  EXPECT_NE(text.find("id: \"314\""), std::string::npos) << text;
  EXPECT_NE(text.find("[7, 8]"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("Config {")) << text;

  write_file(identity_file(), "password = 'pw-secret'\nkey_pair = [[201, 202], [7]]\n");
  CaptureSink sink;
  Config loaded = Config::load();
  ASSERT_EQ(sink.messages(Level::Trace).size(), 1u);
  EXPECT_EQ(sink.messages(Level::Trace).front(), loaded.debug_string());
}

}  // namespace

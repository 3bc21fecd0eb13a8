/*
 * Checks how the `Config2` record is parsed, stored and cached. A table feeds TOML text straight
 * to the parser, while the fixture tests go through the file with `set`, `get` and `load`. Secrets
 * are clear text in the record and encrypted in the file, so those tests compare the record with
 * the raw stored text. Inode numbers tell a rewritten file from an untouched one.
 */
#include <gtest/gtest.h>

#include "config_store_fixture.h"
#include "zeb_common/password_security.h"

namespace store_test {
namespace {

namespace ps = zeb_common::password_security;
using cfg::Config2;
using cfg::Socks5Server;

// The value of a top-level or dotted key in the stored file.
std::string stored_text(const fs::path& file, std::string_view dotted) {
  // A key that is absent or holds no string gives `<missing>`, which keeps it apart from a secret
  // stored as empty text. A dotted path such as `socks.password` reaches into a table.
  toml::table t = toml::parse(read_file(file));
  return t.at_path(dotted).value_or(std::string("<missing>"));
}

TEST(Config2ReadTest, EachFieldFallsBackAloneOrTheWholeRecordFails) {
  struct Case {
    const char* name;
    std::string text;
    bool fails;
    Config2 expected;
  };
  // What the `head` line alone gives. A case that expects exactly `base` shows that the bad or
  // unknown part was ignored without harm to `rendezvous_server`.
  Config2 base;
  base.rendezvous_server = "rs.example.org";
  // Edits a copy, so that no case sees the changes of another.
  auto with = [&](auto edit) {
    Config2 c = base;
    edit(c);
    return c;
  };
  const std::string head = "rendezvous_server = 'rs.example.org'\n";
  // `nat_type` and `serial` fall back one by one, but a `socks` of the wrong kind can fail the
  // whole record: a string, number, boolean or four-element array does. The short array `['a', 2]`
  // gives proxy `a` and two empty texts, and a date gives a server that is present but empty.
  // `options` stands or falls as one: the number under `b` also loses the good entry `a`. In
  // failing cases `expected` is not looked at.
  const Case cases[] = {
      {"all fields", head + "nat_type = -2\nserial = 5\nunlock_pin = 'p'\ntrusted_devices = 't'\n"
                            "[socks]\nproxy = 'h:1'\nusername = 'u'\npassword = 'w'\n[options]\na = 'x'\n",
       false, with([](Config2& c) {
         c.nat_type = -2;
         c.serial = 5;
         c.unlock_pin = "p";
         c.trusted_devices = "t";
         c.socks = Socks5Server{"h:1", "u", "w"};
         c.options = {{"a", "x"}};
       })},
      {"serial as a string", head + "serial = '3'\nnat_type = 1\n", false, with([](Config2& c) { c.nat_type = 1; })},
      {"integers out of range or of another kind", head + "nat_type = 3000000000\nserial = 1.5\n", false, base},
      {"texts of another kind", "rendezvous_server = 1\nunlock_pin = [1]\ntrusted_devices = true\n", false, {}},
      {"socks as a string", head + "socks = 'h:1'\n", true, {}},
      {"socks as a number", head + "socks = 5\n", true, {}},
      {"socks as a boolean", head + "socks = true\n", true, {}},
      {"socks as a long array", head + "socks = ['a', 'b', 'c', 'd']\n", true, {}},
      {"socks as a short array", head + "socks = ['a', 2]\n", false,
       with([](Config2& c) { c.socks = Socks5Server{"a", "", ""}; })},
      {"socks as a date", head + "socks = 1979-05-27T07:32:00Z\n", false,
       with([](Config2& c) { c.socks = Socks5Server{}; })},
      {"socks fields of another kind", head + "[socks]\nproxy = 'p'\nusername = 3\nother = 1\n", false,
       with([](Config2& c) { c.socks = Socks5Server{"p", "", ""}; })},
      {"socks key given twice", head + "[socks]\nproxy = 'p'\nproxy = 'q'\n", true, {}},
      {"options with a non-string", head + "[options]\na = 'x'\nb = 1\n", false, base},
      {"options as a string", head + "options = 'x'\n", false, base},
      {"unknown keys", head + "foo = 1\n[bar]\nx = 2\n", false, base},
      {"top-level key twice", head + head, true, {}},
      {"syntax error", head + "serial = \n", true, {}},
      {"invalid UTF-8", "rendezvous_server = '\xC0\xAF'\n", true, {}},
  };
  for (const Case& c : cases) {
    auto r = cfg::config2_from_toml_text(c.text);
    // Must be an ASSERT: it ends the table at a case that wrongly parses or fails, before the
    // result is compared with an `expected` that means nothing there.
    ASSERT_EQ(!r.has_value(), c.fails) << c.name;
    if (r.has_value()) {
      EXPECT_EQ(*r, c.expected) << c.name;
      // Presence is checked on its own because an absent server and an empty one are different
      // results: the date case expects the second, `base` the first.
      EXPECT_EQ(r->socks.has_value(), c.expected.socks.has_value()) << c.name;
    }
  }
}

class Config2Test : public StoreFixture {};

TEST_F(Config2Test, BadFileLoadsAsDefaultWithOneErrorLine) {
  // The wrong `socks` fails the whole record, so the valid `rendezvous_server` is lost too and the
  // result equals a default `Config2`. The sink has to exist before `get`, since that read logs
  // the line.
  write_file(config2_file(), "rendezvous_server = 'a.b'\nsocks = 'x'\n");
  zeb_common::log::CaptureSink sink;
  EXPECT_EQ(Config2::get(), Config2{});
  EXPECT_EQ(errors(sink), std::vector<std::string>{fmt::format("Failed to load config '{}': Bad TOML data",
                                                               config2_file().string())});
}

TEST_F(Config2Test, StoredFileKeepsFieldOrderAndLeavesOutAnAbsentSocks) {
  Config2 c;
  c.rendezvous_server = "rs.example.org";
  c.nat_type = 1;
  c.serial = 4;
  c.trusted_devices = "00abc";
  c.options = {{"b key", "2"}, {"a", "it's"}};
  EXPECT_TRUE(Config2::set(c));
  // The options come out sorted by key, not in the order given. `it's` holds a single quote, which
  // a TOML literal string cannot contain, so it gets double quotes; `b key` is quoted for its
  // blank. An empty pin stays an empty text and is not encrypted.
  EXPECT_EQ(read_file(config2_file()),
            "rendezvous_server = 'rs.example.org'\n"
            "nat_type = 1\n"
            "serial = 4\n"
            "unlock_pin = ''\n"
            "trusted_devices = '00abc'\n"
            "\n"
            "[options]\n"
            "a = \"it's\"\n"
            "\"b key\" = '2'\n");
  EXPECT_EQ(Config2::load(), c);
}

TEST_F(Config2Test, UnchangedSecretsKeepTheirCiphertext) {
  Config2 c;
  c.unlock_pin = "1234";
  c.socks = Socks5Server{"socks5://h:1", "u", "pw"};
  ASSERT_TRUE(Config2::set(c));
  const std::string pin = stored_text(config2_file(), "unlock_pin");
  const std::string pw = stored_text(config2_file(), "socks.password");
  EXPECT_TRUE(ps::looks_encrypted(pin)) << pin;
  EXPECT_EQ(ps::decrypt_stored_value(pin).text, "1234");
  EXPECT_EQ(ps::decrypt_stored_value(pw).text, "pw");
  EXPECT_EQ(stored_text(config2_file(), "socks.username"), "u");

  // Changing another field rewrites the file, yet both secrets must come out as the very same
  // text, not just as one that decrypts to the same value.
  c.options["k"] = "v";
  ASSERT_TRUE(Config2::set(c));
  EXPECT_EQ(stored_text(config2_file(), "unlock_pin"), pin);
  EXPECT_EQ(stored_text(config2_file(), "socks.password"), pw);

  // Only the secret that changed gets new ciphertext; the proxy password next to it keeps its own.
  c.unlock_pin = "5678";
  ASSERT_TRUE(Config2::set(c));
  EXPECT_NE(stored_text(config2_file(), "unlock_pin"), pin);
  EXPECT_EQ(ps::decrypt_stored_value(stored_text(config2_file(), "unlock_pin")).text, "5678");
  EXPECT_EQ(stored_text(config2_file(), "socks.password"), pw);
  EXPECT_EQ(Config2::get().unlock_pin, "5678");
}

TEST_F(Config2Test, PlainSecretsInTheFileAreEncryptedAtFirstUse) {
  write_file(config2_file(), "unlock_pin = '4321'\n[socks]\nproxy = 'p'\npassword = 'secret'\n");
  // No `set` is called here: this first `get` returns the clear values and also writes the
  // encrypted ones back to the file.
  Config2 c = Config2::get();
  EXPECT_EQ(c.unlock_pin, "4321");
  EXPECT_EQ(c.socks->password, "secret");
  const std::string pin = stored_text(config2_file(), "unlock_pin");
  EXPECT_TRUE(ps::looks_encrypted(pin));
  EXPECT_EQ(ps::decrypt_stored_value(pin).text, "4321");
  EXPECT_EQ(ps::decrypt_stored_value(stored_text(config2_file(), "socks.password")).text, "secret");
}

TEST_F(Config2Test, SecretsOfAnotherMachineAreKeptAsStored) {
  Config2 c;
  c.unlock_pin = "1234";
  ASSERT_TRUE(Config2::set(c));
  const std::string foreign = stored_text(config2_file(), "unlock_pin");

  // The new machine id makes the stored pin impossible to open. `get` then serves the ciphertext
  // itself as the pin, and the unchanged inode shows that this read, unlike one that finds plain
  // secrets, does not write.
  use_machine("another-machine");
  cfg::detail::reset_config2_for_test();
  const ino_t before = inode_of(config2_file());
  EXPECT_EQ(Config2::get().unlock_pin, foreign);
  EXPECT_EQ(inode_of(config2_file()), before);

  zeb_common::log::CaptureSink sink;
  c = Config2::get();
  // The record now carries ciphertext where clear text is expected. Changing `serial` forces a
  // write, which must keep that ciphertext byte for byte rather than encrypt it again, and logs
  // one error. Back on the first machine, the same text can still be opened.
  c.serial = 9;
  ASSERT_TRUE(Config2::set(c));
  EXPECT_EQ(stored_text(config2_file(), "unlock_pin"), foreign);
  EXPECT_EQ(errors(sink), std::vector<std::string>{"Duplicate encryption!"});
}

TEST_F(Config2Test, OverLongSecretIsStoredEmpty) {
  Config2 c;
  // Memory and file part here: the record in memory still serves all 129 characters, while the
  // file gets an empty text. `set` reports success all the same.
  c.unlock_pin = std::string(129, '7');
  ASSERT_TRUE(Config2::set(c));
  EXPECT_EQ(Config2::get().unlock_pin, c.unlock_pin);
  EXPECT_EQ(stored_text(config2_file(), "unlock_pin"), "");
}

TEST_F(Config2Test, SettingAnEqualRecordWritesNothing) {
  Config2 c;
  c.options["a"] = "1";
  c.options["b"] = "2";
  ASSERT_TRUE(Config2::set(c));
  const ino_t before = inode_of(config2_file());
  // Built in the opposite order, to show that the order of insertion does not count as a change.
  // `set` returns false when it has nothing to write, so false here is not an error.
  Config2 same;
  same.options["b"] = "2";
  same.options["a"] = "1";
  EXPECT_FALSE(Config2::set(same));
  EXPECT_EQ(inode_of(config2_file()), before);
  // An empty `Socks5Server` differs from an absent one, so this record counts as changed and is
  // written although no text in it is new.
  Config2 socks_only;
  socks_only.options = c.options;
  socks_only.socks = Socks5Server{};
  EXPECT_TRUE(Config2::set(socks_only));
  EXPECT_NE(inode_of(config2_file()), before);
}

}  // namespace
}  // namespace store_test

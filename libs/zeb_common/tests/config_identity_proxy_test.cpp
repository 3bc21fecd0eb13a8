#include <gtest/gtest.h>

#include "config_identity_fixture.h"

namespace {

using namespace identity_test;
using zeb_common::config::Config;
using zeb_common::config::Config2;
using zeb_common::config::DEFAULT_SETTINGS;
using zeb_common::config::OptionMap;
using zeb_common::config::OVERRIDE_SETTINGS;
using zeb_common::config::Socks5Server;
using zeb_common::config::socks_from_settings;

class ProxySettingsTest : public IdentityFixture {
 protected:
  static void store_socks(std::optional<Socks5Server> socks) {
    Config2 c = Config2::get();
    c.socks = std::move(socks);
    Config2::set(std::move(c));
  }
  static fs::path settings_file() { return zeb_common::config::config_file_path("2"); }
};

TEST_F(ProxySettingsTest, SocksFromSettingsNeedsOnlyTheUrlKey) {
  EXPECT_EQ(socks_from_settings({}), std::nullopt);
  EXPECT_EQ(socks_from_settings({{"proxy-username", "u"}, {"proxy-password", "p"}}), std::nullopt);
  EXPECT_EQ(socks_from_settings({{"proxy-url", ""}}), (Socks5Server{"", "", ""}));
  EXPECT_EQ(socks_from_settings({{"proxy-url", "http://h:1"}, {"proxy-username", "u"}, {"proxy-password", "p"}}),
            (Socks5Server{"http://h:1", "u", "p"}));
}

struct PrecedenceCase {
  const char* name;
  OptionMap overrides;
  std::optional<Socks5Server> stored;
  OptionMap defaults;
  std::optional<Socks5Server> expected;
};

TEST_F(ProxySettingsTest, OverrideThenStoredThenDefault) {
  const OptionMap defaults = {{"proxy-url", "socks5://d:1"}, {"proxy-username", "du"}, {"proxy-password", "dp"}};
  const Socks5Server stored{"s:2", "su", "sp"};
  const Socks5Server from_defaults{"socks5://d:1", "du", "dp"};
  const PrecedenceCase cases[] = {
      {"override with empty url wins", {{"proxy-url", ""}, {"proxy-username", "ou"}}, stored, defaults,
       Socks5Server{"", "ou", ""}},
      {"override without url supplies nothing", {{"proxy-username", "ou"}}, stored, defaults, stored},
      {"stored record with empty proxy is present", {}, Socks5Server{"", "", ""}, defaults, Socks5Server{"", "", ""}},
      {"default layer when nothing stored", {}, std::nullopt, defaults, from_defaults},
      {"no url anywhere", {{"proxy-password", "x"}}, std::nullopt, {{"proxy-username", "y"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_layer(OVERRIDE_SETTINGS(), c.overrides);
    set_layer(DEFAULT_SETTINGS(), c.defaults);
    store_socks(c.stored);
    EXPECT_EQ(Config::get_socks(), c.expected);
  }
}

TEST_F(ProxySettingsTest, SetIsIgnoredWhileOverrideHasUrl) {
  set_layer(OVERRIDE_SETTINGS(), {{"proxy-url", ""}});
  Config::set_socks(Socks5Server{"h:1", "", ""});
  EXPECT_EQ(Config2::get().socks, std::nullopt);
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(ProxySettingsTest, SetAgainstDefaultLayerWhenNothingStored) {
  struct Case {
    const char* name;
    OptionMap defaults;
    Socks5Server given;
    bool stored;
  };
  const OptionMap all = {{"proxy-url", "d:1"}, {"proxy-username", "du"}, {"proxy-password", "dp"}};
  const Case cases[] = {
      {"same as default layer", all, {"d:1", "du", "dp"}, false},
      {"one text differs", all, {"d:1", "du", "other"}, true},
      {"default layer lacks user name and password", {{"proxy-url", "d:1"}}, {"d:1", "", ""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_statics();
    fs::remove(settings_file());
    set_layer(DEFAULT_SETTINGS(), c.defaults);
    Config::set_socks(c.given);
    EXPECT_EQ(Config2::get().socks.has_value(), c.stored);
    EXPECT_EQ(fs::exists(settings_file()), c.stored);
    EXPECT_EQ(Config::get_socks(), c.given);
    if (c.stored) {
      zeb_common::config::detail::reset_config2_for_test();  // read back from the file
      EXPECT_EQ(Config2::get().socks, c.given);
    }
  }
}

TEST_F(ProxySettingsTest, SetReplacesOrRemovesStoredRecord) {
  set_layer(DEFAULT_SETTINGS(), {{"proxy-url", "d:1"}});
  Config::set_socks(Socks5Server{"s:2", "u", "p"});
  const ino_t inode = inode_of(settings_file());
  ASSERT_NE(inode, 0u);

  Config::set_socks(Socks5Server{"s:2", "u", "p"});
  EXPECT_EQ(inode_of(settings_file()), inode);

  Config::set_socks(std::nullopt);
  EXPECT_EQ(Config2::get().socks, std::nullopt);
  EXPECT_EQ(Config2::load().socks, std::nullopt);
  EXPECT_EQ(read_file(settings_file()).find("socks"), std::string::npos);
  EXPECT_EQ(Config::get_socks(), (Socks5Server{"d:1", "", ""}));

  const ino_t removed = inode_of(settings_file());
  Config::set_socks(std::nullopt);
  EXPECT_EQ(inode_of(settings_file()), removed);
}

}  // namespace
